#include "app/run_modes.hpp"

#include <cstring>

// Exactly one argument chooses a mode by exact comparison; anything else,
// including further arguments, starts the client.
int main(int argc, char** argv)
{
    using namespace tunvex::app;
    if (argc == 2) {
        if (std::strcmp(argv[1], "runpm") == 0)
            return run_portal();
        if (std::strcmp(argv[1], "runsv") == 0)
            return run_service_manager();
        if (std::strcmp(argv[1], "runcmd") == 0)
            return run_headless();
    }
    return run_client(argc, argv);
}
