// The Linux/X11 backend of the operating-system layer. Everything but the
// icon conversion, which needs the GUI library and is supplied by the window
// layer in a class derived from this one.
#pragma once

#include "platform/foreign_windows.hpp"
#include "platform/platform.hpp"

#include <memory>

namespace tunvex {

class LinuxPlatform : public Platform {
public:
    // Used when no X display answers (headless runs, tests).
    static constexpr ScreenSize fallback_screen{1920, 1080};

    ProcessId start_program(const std::vector<std::string>& args, ShowState show) override;
    ProcessId start_program_with_input(const std::vector<std::string>& args, ShowState show,
                                       const std::string& input) override;
    bool run_tool(const std::vector<std::string>& args, std::function<void(int status)> on_exit) override;
    std::optional<std::string> find_program(const std::string& name) override;
    bool shell_open(const std::string& target, ShowState show) override;
    void run_hidden(const std::vector<std::string>& args) override;
    bool reveal_file(const std::string& path) override;
    bool file_exists(const std::string& path) override;
    std::optional<std::string> make_temp_file(const std::string& prefix, const std::string& suffix) override;
    bool copy_file(const std::string& from, const std::string& to) override;
    ScreenSize primary_screen_size() override;
    NativeWindow find_process_window(ProcessId pid, int min_width, int min_height) override;
    // Connects on first use, so that programs that never touch a window
    // never open a connection (and one made later still finds the server).
    ForeignWindows* foreign_windows() override;

private:
    std::unique_ptr<ForeignWindows> foreign_windows_;
};

}  // namespace tunvex
