// Which role the `tunvex` executable plays, from its command line.
#pragma once

namespace tunvex::app {

enum class run_mode { client, portal, service_manager, headless };

// Exactly one argument, equal to "runpm", "runsv" or "runcmd" (compared
// whole and case-sensitively), chooses that mode; anything else, further
// arguments included, starts the client.
run_mode choose_run_mode(int argc, const char* const* argv);

}  // namespace tunvex::app
