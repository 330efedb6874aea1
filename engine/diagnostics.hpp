// The engine's diagnostic lines, to standard output or standard error by
// default. Lines are written whole; the writer can be called from any thread.
#pragma once

#include "engine/engine.hpp"

#include <mutex>
#include <string_view>

namespace tunvex {

class Diagnostics {
public:
    Diagnostics();

    void set_writer(DiagnosticWriter writer);
    void out(std::string_view line);
    void err(std::string_view line);

private:
    void write(DiagnosticStream stream, std::string_view line);

    std::mutex mutex_;
    DiagnosticWriter writer_;
};

}  // namespace tunvex
