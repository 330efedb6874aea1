// The operating-system layer: every call the client makes into the system it
// runs on (processes, the shell, temporary files, screens, foreign windows).
// Abstract so that tests can stand in where a real thing cannot run, and so
// that each operating system has one backend behind the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tunvex {

class ForeignWindows;

// How a started program should first appear.
enum class ShowState { shown, hidden };

// A process id; 0 means no process.
using ProcessId = std::int64_t;

// An opaque native top-level window handle; 0 means none.
using NativeWindow = std::uint64_t;

struct ScreenSize {
    int width = 0;
    int height = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Starts args[0] (a path, or a name searched on PATH) with the whole
    // argument vector; no shell is involved. The child inherits no handles.
    // Returns the new process id, or 0 when the program could not be started.
    virtual ProcessId start_program(const std::vector<std::string>& args, ShowState show) = 0;

    // As start_program, with input on the program's standard input, which
    // ends after it (how a password reaches a program without appearing on
    // its command line). Input longer than max_program_input is refused.
    static constexpr std::size_t max_program_input = 4096;
    virtual ProcessId start_program_with_input(const std::vector<std::string>& args, ShowState show,
                                               const std::string& input) = 0;

    // Runs a helper tool without a visible window; when it has ended,
    // on_exit gets its exit status (-1 when a signal ended it) on a thread of
    // this layer. Returns false, and never calls on_exit, when the tool could
    // not be started.
    virtual bool run_tool(const std::vector<std::string>& args, std::function<void(int status)> on_exit) = 0;

    // The full path of a program found on the search path, or none.
    virtual std::optional<std::string> find_program(const std::string& name) = 0;

    // Opens a file, folder or address with the desktop's "open" action.
    // Returns false when the request could not even be handed over.
    virtual bool shell_open(const std::string& target, ShowState show) = 0;

    // Runs a helper tool without a visible window and without waiting for it.
    // A tool that does not exist on this system is silently skipped.
    virtual void run_hidden(const std::vector<std::string>& args) = 0;

    // Shows the folder that holds a file, with the file selected where the
    // desktop can do that.
    virtual bool reveal_file(const std::string& path) = 0;

    // True when a file-status query on path succeeds.
    virtual bool file_exists(const std::string& path) = 0;

    // Creates a new, empty, uniquely named file in the system's temporary
    // folder whose name starts with prefix and ends with suffix.
    virtual std::optional<std::string> make_temp_file(const std::string& prefix, const std::string& suffix) = 0;

    // Copies a file, replacing an existing destination.
    virtual bool copy_file(const std::string& from, const std::string& to) = 0;

    // Size of the primary screen in pixels.
    virtual ScreenSize primary_screen_size() = 0;

    // The first top-level window owned by process pid whose outer rectangle is
    // wider than min_width and taller than min_height; 0 when there is none.
    virtual NativeWindow find_process_window(ProcessId pid, int min_width, int min_height) = 0;

    // Windows of other programs; null where no window system answers. Owned
    // by this layer; use it on the user-interface thread only.
    virtual ForeignWindows* foreign_windows() = 0;

    // Writes the icon of a program file as a PNG file (alpha kept).
    virtual bool save_program_icon_png(const std::string& program_path, const std::string& png_path) = 0;
};

}  // namespace tunvex
