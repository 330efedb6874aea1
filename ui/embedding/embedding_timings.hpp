// How long the window host waits for other programs: the desktop's window
// manager letting go of a program's window, and a program answering the
// close request. Tests shorten them.
#pragma once

#include <chrono>

namespace tunvex {

struct embedding_timings {
    std::chrono::milliseconds release_wait{3000};
    std::chrono::milliseconds release_poll{20};
    std::chrono::milliseconds close_wait{5000};
};

}  // namespace tunvex
