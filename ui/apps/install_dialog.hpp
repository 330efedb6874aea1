// The installer dialog "安装软件": shows its progress texts on a fixed
// schedule, then copies the shipped PuTTY or WinSCP installer to a new
// temporary file with the installer's extension and opens it.
#pragma once

#include "platform/platform.hpp"
#include "ui/frame/blueform.hpp"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <optional>
#include <string>

namespace tunvex {

struct installer_timings {
    std::chrono::milliseconds unpacking{3000};    // until "解压完毕..."
    std::chrono::milliseconds installing{1000};   // until "安装中..." and the install
    std::chrono::milliseconds closing{1000};      // until the dialog closes
};

// One shipped installer.
struct shipped_installer {
    const char* name;       // "putty" or "winscp"
    const char* file;       // below the current folder
    const char* extension;  // the installer's own extension
};

// The installer for an application name (exact, case-sensitive); none for
// any other name.
std::optional<shipped_installer> find_installer(const std::string& name);

// Copies the installer to a new temporary file and opens it; returns the
// copy's path, or none when a step failed (such failures are not shown).
std::optional<std::string> start_installer(Platform& platform, const shipped_installer& installer);

class install_dialog : public blueform {
public:
    install_dialog(Platform& platform, std::string name, installer_timings timings = {});

    QLabel& status() { return *status_; }

private:
    void install();

    Platform& platform_;
    std::string name_;
    QLabel* status_;
    QPushButton* close_;
};

// Runs the dialog modally for "putty" or "winscp".
void install_application(Platform& platform, const std::string& name, installer_timings timings = {});

}  // namespace tunvex
