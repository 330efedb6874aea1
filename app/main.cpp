/*
 * Picks the role from the command line; the portal and the client first move into the per-user
 * data folder, while the service manager and headless mode run where they were started.
 */
#include "app/data_folder.hpp"
#include "app/run_mode.hpp"
#include "app/run_modes.hpp"

int main(int argc, char** argv)
{
    using namespace tunvex::app;
    switch (choose_run_mode(argc, argv)) {
    case run_mode::portal:
        enter_data_folder();
        return run_portal();
    case run_mode::service_manager:
        return run_service_manager();
    case run_mode::headless:
        return run_headless();
    case run_mode::client:
        break;
    }
    enter_data_folder();
    return run_client(argc, argv);
}
