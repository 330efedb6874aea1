// `tunvex runsv`: the service control window over an engine that connects to
// the local relay as an ordinary client and asks for its status every second.
#pragma once

namespace tunvex::servicemanager {

// Loads ./server.xml, shows the window modally and returns when it closes.
int run_service_manager_window();

}  // namespace tunvex::servicemanager
