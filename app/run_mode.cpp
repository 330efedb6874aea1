/*
 * Maps the command line to a run mode: any argc other than 2, or an unrecognised word, chooses the
 * client.
 */
#include "app/run_mode.hpp"

#include <cstring>

namespace tunvex::app {

run_mode choose_run_mode(int argc, const char* const* argv)
{
    if (argc != 2)
        return run_mode::client;
    if (std::strcmp(argv[1], "runpm") == 0)
        return run_mode::portal;
    if (std::strcmp(argv[1], "runsv") == 0)
        return run_mode::service_manager;
    if (std::strcmp(argv[1], "runcmd") == 0)
        return run_mode::headless;
    return run_mode::client;
}

}  // namespace tunvex::app
