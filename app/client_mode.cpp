#include "app/run_modes.hpp"

#include <iostream>

namespace tunvex::app {

int run_client(int, char**)
{
    std::cout << "tunvex: the client window is not built yet" << std::endl;
    return 0;
}

}  // namespace tunvex::app
