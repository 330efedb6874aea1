// Starts the program that opens a mapped service: builds its argument
// vector, prepares what the program needs (the remote-desktop connection
// file, a short-lived stored credential, WinSCP's password policy), offers
// to install PuTTY or WinSCP when they are missing, and with the window
// manager on looks for the new program's main window.
#pragma once

#include "model/client_data.hpp"
#include "platform/platform.hpp"
#include "ui/apps/launch_arguments.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace tunvex {

struct launcher_timings {
    std::chrono::milliseconds credential_cleanup{1000};
    std::chrono::milliseconds window_search_first{100};
    std::chrono::milliseconds window_search_interval{200};
    int window_search_retries = 30;
};

// Limits that replace fixed-size text buffers: longer texts are refused.
inline constexpr std::size_t max_command_line = 32767;  // what a process may be given
inline constexpr std::size_t max_credential_text = 512;  // a stored user name or password

class application_launcher : public QObject {
public:
    using install_hook = std::function<void(const std::string& name)>;
    using window_hook = std::function<void(NativeWindow window)>;

    // Diagnostic lines ("exec:") go to diagnostics.
    application_launcher(Platform& platform, Tunvex::ClientData& data, std::ostream& diagnostics,
                         launcher_timings timings = {});
    // Removes a credential that is still waiting for its clean-up.
    ~application_launcher() override;

    application_launcher(const application_launcher&) = delete;
    application_launcher& operator=(const application_launcher&) = delete;

    // Called with "putty" or "winscp" when the user agrees to install it.
    void set_install_hook(install_hook hook) { install_ = std::move(hook); }
    // Called when a window search under the window manager has ended, with
    // the window found or 0.
    void set_window_hook(window_hook hook) { window_found_ = std::move(hook); }

    // Runs on the UI thread and returns at once; the window search, the
    // credential clean-up and the missing-program prompt follow on its event
    // loop.
    void launch_application(const std::string& path, const launch_arguments& parameters,
                            const std::optional<launch_credentials>& credentials);

    // The missing-program prompt: offers to install PuTTY or WinSCP when this
    // system has an installer for it (and says so when it has none),
    // otherwise asks the user to choose the program's path.
    void offer_install(const std::string& path);

    // The window found by the last finished window search (0: none).
    NativeWindow launched_window() const { return launched_window_; }

private:
    void refuse(const char* text);
    void set_winscp_policy();
    void schedule_credential_cleanup();
    void delete_credential();
    void search_window(ProcessId pid, int tries_left, std::chrono::milliseconds delay);

    Platform& platform_;
    Tunvex::ClientData& data_;
    std::ostream& diagnostics_;
    launcher_timings timings_;
    install_hook install_;
    window_hook window_found_;
    NativeWindow launched_window_ = 0;
    int pending_cleanups_ = 0;
};

// The installer name a missing program stands for: the file name after the
// last folder separator, cut before its first ".", in lower case.
std::string program_base_name(const std::string& path);

}  // namespace tunvex
