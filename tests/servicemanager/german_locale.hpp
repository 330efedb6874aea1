// A German LC_NUMERIC (decimal comma) for the length of a test, as a desktop
// in Germany gives every Qt program. Built with localedef into a temporary
// folder when the system has not got it.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tunvex::test {

class german_numbers {
public:
    german_numbers()
    {
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            active_ = true;
            return;
        }
        folder_ = std::filesystem::temp_directory_path() / ("tunvex-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) > 1)  // 1: built with warnings
            return;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~german_numbers()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!folder_.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    german_numbers(const german_numbers&) = delete;
    german_numbers& operator=(const german_numbers&) = delete;

    bool active() const { return active_; }

private:
    std::filesystem::path folder_;
    bool active_ = false;
};

}  // namespace tunvex::test
