// What the service control window and its settings dialog work with; owned by
// the service manager's entry, the windows keep references.
#pragma once

#include "engine/engine.hpp"
#include "model/records.hpp"
#include "ui/frame/qt_notification_sink.hpp"
#include "ui/servicemanager/server_monitor.hpp"
#include "ui/servicemanager/service_installer.hpp"

#include <filesystem>

namespace tunvex::servicemanager {

struct service_manager_context {
    tunvexservice::ForwardInfo& record;  // server.xml; the UI thread's after the engine's first run
    Engine& engine;
    qt_notification_sink& sink;
    ServerMonitor& monitor;
    ServiceInstaller& installer;
    std::filesystem::path archive_folder = ".";  // where server.xml is written at close
};

}  // namespace tunvex::servicemanager
