/*
 * Starts the portal or service-manager window when built with TUNVEX_WITH_UI; otherwise it prints
 * that the role is not in this build and returns 0, so the process still exits normally.
 */
#include "app/run_modes.hpp"

#include <iostream>

#ifdef TUNVEX_WITH_UI
#include "ui/portal/portal_window.hpp"
#include "ui/servicemanager/service_manager.hpp"
#endif

namespace tunvex::app {

int run_service_manager()
{
#ifdef TUNVEX_WITH_UI
    return servicemanager::run_service_manager_window();
#else
    std::cout << "tunvex runsv: the service manager is not part of this build" << std::endl;
    return 0;
#endif
}

int run_portal()
{
#ifdef TUNVEX_WITH_UI
    return portal::run_portal_window();
#else
    std::cout << "tunvex runpm: the portal is not part of this build" << std::endl;
    return 0;
#endif
}

}  // namespace tunvex::app
