// The installer dialog "安装软件": installs a missing PuTTY or WinSCP the way
// this system installs programs, a package through the desktop's package
// service (PackageKit, which asks for the administrator's consent itself),
// and says how that ended. An application this system has no installer for
// is never offered.
#pragma once

#include "platform/platform.hpp"
#include "ui/frame/blueform.hpp"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tunvex {

struct installer_timings {
    std::chrono::milliseconds closing{1000};  // after a finished install, until the dialog closes
};

// How this system installs an application: its package and the command
// that installs it.
struct system_installer {
    std::string package;
    std::vector<std::string> command;
};

// The installer of "putty" or "winscp" (exact, case-sensitive) on this
// system; none when the application has no package here or the package
// tool is missing.
std::optional<system_installer> find_system_installer(Platform& platform, const std::string& application);

class install_dialog : public blueform {
public:
    // Starts the installer at once.
    install_dialog(Platform& platform, const system_installer& installer, installer_timings timings = {});

    QLabel& status() { return *status_; }

private:
    void finished(int status);

    installer_timings timings_;
    QLabel* status_;
    QPushButton* close_;
};

// Runs the dialog modally for "putty" or "winscp"; for an application this
// system cannot install it says so instead.
void install_application(Platform& platform, const std::string& application, installer_timings timings = {});

// What the user is told when an application cannot be installed here.
std::string cannot_install_text(const std::string& application);

}  // namespace tunvex
