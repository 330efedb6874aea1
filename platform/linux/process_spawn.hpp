// Starting child processes from argument vectors with posix_spawn: no shell,
// no inherited descriptors, a session of their own, and a waiter that reaps
// each child so that none is left as a zombie.
#pragma once

#include "platform/platform.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tunvex::linux_backend {

enum class ChildOutput {
    inherit,   // the child writes to our standard output and error
    discard,   // standard input, output and error go to /dev/null
};

struct SpawnExtras {
    // Written to a pipe that becomes the child's standard input; it must fit
    // the pipe's buffer, since it is written before the child starts.
    std::string input;
    // Run on the reaping thread with the exit status (-1: ended by a signal).
    std::function<void(int status)> on_exit;
};

// Returns the child's process id, or 0 when it could not be started (for
// example because the program does not exist).
ProcessId spawn_detached(const std::vector<std::string>& args, ChildOutput output, SpawnExtras extras = {});

}  // namespace tunvex::linux_backend
