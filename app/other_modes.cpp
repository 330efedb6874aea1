#include "app/run_modes.hpp"

#include <iostream>

#ifdef TUNVEX_WITH_UI
#include "ui/portal/portal_window.hpp"
#endif

namespace tunvex::app {

// The service manager arrives with its own work; until then say so and end.
int run_service_manager()
{
    std::cout << "tunvex runsv: the service manager is not part of this build" << std::endl;
    return 0;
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
