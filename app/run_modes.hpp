// The roles one `tunvex` executable can play, chosen from its command line.
#pragma once

namespace tunvex::app {

int run_client(int argc, char** argv);
int run_headless();
int run_service_manager();
int run_portal();

}  // namespace tunvex::app
