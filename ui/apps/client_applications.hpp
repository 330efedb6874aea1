// What the client window gets from the applications subsystem: the
// operating-system layer, the launcher (with the installer dialog behind its
// missing-program prompt), the mapping start behind the services page's menu
// and double click, the applications page in its tab, and the hosts that
// hold programs' windows under the window manager.
#pragma once

#include "ui/apps/application_launcher.hpp"
#include "ui/apps/desktop_platform.hpp"
#include "ui/embedding/embedded_windows.hpp"
#include "ui/frame/client_context.hpp"

#include <iosfwd>

namespace tunvex {

class MainWnd;
class mapping_starter;
class tab_page_application;

class client_applications {
public:
    // Create after the main window and before the engine thread starts.
    client_applications(client_context& context, MainWnd& window, std::ostream& diagnostics);

    client_applications(const client_applications&) = delete;
    client_applications& operator=(const client_applications&) = delete;

    Platform& platform() { return platform_; }
    application_launcher& launcher() { return launcher_; }
    mapping_starter& starter() { return *starter_; }
    tab_page_application& applications_page() { return *page_; }
    embedded_windows& window_hosts() { return hosts_; }

private:
    DesktopPlatform platform_;
    application_launcher launcher_;
    embedded_windows hosts_;  // before the pages, which launch into it
    mapping_starter* starter_;       // owned by the services page
    tab_page_application* page_;     // owned by the applications tab
};

}  // namespace tunvex
