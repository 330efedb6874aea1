// `tunvex runsv`: the service control window over an engine that connects to
// the local relay as an ordinary client and asks for its status every second.
#pragma once

#include "engine/engine.hpp"
#include "ui/servicemanager/server_monitor.hpp"

#include <functional>
#include <string>

namespace tunvex::servicemanager {

// The engine's handler of "qry:" replies: the monitor reads them, a port
// change becomes the engine's next relay port, and the window is notified.
std::function<void(const std::string&)> query_handler(Engine& engine, ServerMonitor& monitor);

// Loads ./server.xml, shows the window modally and returns when it closes.
int run_service_manager_window();

}  // namespace tunvex::servicemanager
