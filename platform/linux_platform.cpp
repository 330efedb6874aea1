/*
 * Implements the Platform calls on Linux. Programs start through spawn_detached, PATH is searched
 * by hand with stat and access, and files go through std::filesystem and mkstemps. The desktop's
 * open action is xdg-open, which reveal_file reuses on the parent folder. Window lookups share one
 * X11ForeignWindows connection, which foreign_windows makes on first use and keeps in
 * foreign_windows_.
 */
#include "platform/linux_platform.hpp"

#include "platform/linux/process_spawn.hpp"
#include "platform/linux/x11_foreign_windows.hpp"
#include "platform/linux/x11_windows.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tunvex {
namespace fs = std::filesystem;
using linux_backend::ChildOutput;
using linux_backend::spawn_detached;

// An X program cannot be told to start unmapped; the show state matters to
// whoever later places its window, so here both states start it the same way.
ProcessId LinuxPlatform::start_program(const std::vector<std::string>& args, ShowState)
{
    return spawn_detached(args, ChildOutput::inherit);
}

ProcessId LinuxPlatform::start_program_with_input(const std::vector<std::string>& args, ShowState,
                                                  const std::string& input)
{
    // Input that is too long is refused before anything starts and gives 0, like a failed start:
    // 4097 bytes exceeds the 4096 limit.
    if (input.size() > max_program_input)
        return 0;
    return spawn_detached(args, ChildOutput::inherit, {input, {}});
}

bool LinuxPlatform::run_tool(const std::vector<std::string>& args, std::function<void(int status)> on_exit)
{
    // A process id of 0 from the spawn means no tool started, and that becomes false.
    return spawn_detached(args, ChildOutput::discard, {{}, std::move(on_exit)}) != 0;
}

std::optional<std::string> LinuxPlatform::find_program(const std::string& name)
{
    // Names with a slash are paths, not search names, so they find nothing here, and neither does
    // the empty name.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    const char* path = std::getenv("PATH");
    // An unset PATH gives one empty folder, which is skipped, so nothing is found.
    std::string_view folders = path ? path : "";
    while (true) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // Empty entries, as in "a::b", are skipped rather than read as the current folder.
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + name;
            struct stat st {};
            // Only regular files the process may execute count; a directory with the program's
            // name is passed over.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        // The last folder has no colon after it: for "/usr/bin:/bin" the second pass tries "/bin"
        // and then stops.
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

bool LinuxPlatform::shell_open(const std::string& target, ShowState)
{
    if (target.empty())
        return false;
    return spawn_detached({"xdg-open", target}, ChildOutput::discard) != 0;
}

void LinuxPlatform::run_hidden(const std::vector<std::string>& args)
{
    spawn_detached(args, ChildOutput::discard);
}

// File managers differ in how they select a file; opening the folder that
// holds it works everywhere.
bool LinuxPlatform::reveal_file(const std::string& path)
{
    if (path.empty())
        return false;
    // For "notes.txt" the parent path is empty, so "." is opened.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return shell_open(folder.string(), ShowState::shown);
}

bool LinuxPlatform::file_exists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> LinuxPlatform::make_temp_file(const std::string& prefix, const std::string& suffix)
{
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    std::string name = (dir / (prefix + "XXXXXX")).string() + suffix;
    // The six X's are replaced and the last suffix.size() characters are kept: prefix "ab" and
    // suffix ".png" give <dir>/abXXXXXX.png with the X's filled in.
    int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    return name;
}

bool LinuxPlatform::copy_file(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

ScreenSize LinuxPlatform::primary_screen_size()
{
    return linux_backend::x11_screen_size().value_or(fallback_screen);
}

NativeWindow LinuxPlatform::find_process_window(ProcessId pid, int min_width, int min_height)
{
    ForeignWindows* windows = foreign_windows();
    return windows ? windows->find_process_window(pid, min_width, min_height) : 0;
}

ForeignWindows* LinuxPlatform::foreign_windows()
{
    // While connect gives null, each call tries again.
    if (!foreign_windows_)
        foreign_windows_ = linux_backend::X11ForeignWindows::connect();
    return foreign_windows_.get();
}

}  // namespace tunvex
