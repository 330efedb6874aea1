#include "engine/diagnostics.hpp"

#include <iostream>

namespace tunvex {

Diagnostics::Diagnostics()
{
    writer_ = [](DiagnosticStream stream, std::string_view line) {
        // Flushed at once: the lines are read through pipes by people and tests.
        auto& os = stream == DiagnosticStream::out ? std::cout : std::cerr;
        os << line << std::endl;
    };
}

void Diagnostics::set_writer(DiagnosticWriter writer)
{
    std::lock_guard lock(mutex_);
    if (writer)
        writer_ = std::move(writer);
}

void Diagnostics::out(std::string_view line) { write(DiagnosticStream::out, line); }
void Diagnostics::err(std::string_view line) { write(DiagnosticStream::err, line); }

void Diagnostics::write(DiagnosticStream stream, std::string_view line)
{
    std::lock_guard lock(mutex_);
    writer_(stream, line);
}

}  // namespace tunvex
