#include "app/run_modes.hpp"

#include <iostream>

namespace tunvex::app {

// These windows arrive with their own work; until then say so and end.
int run_service_manager()
{
    std::cout << "tunvex runsv: the service manager is not part of this build" << std::endl;
    return 0;
}

int run_portal()
{
    std::cout << "tunvex runpm: the portal is not part of this build" << std::endl;
    return 0;
}

}  // namespace tunvex::app
