#include "app/run_modes.hpp"

#include <iostream>

namespace tunvex::app {

int run_headless()
{
    std::cout << "tunvex runcmd: the engine is not built yet" << std::endl;
    return 0;
}

}  // namespace tunvex::app
