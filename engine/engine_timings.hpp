// Waits and periods of the engine. The defaults are the product's values;
// tests shorten them so that reconnects and pacing run in seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tunvex {

struct EngineTimings {
    // Period of the run timer (keep-alive checks, status polling).
    std::chrono::milliseconds run_timer_period{5000};
    // What one second of the keep-alive interval lasts (tests shorten it).
    std::chrono::milliseconds ping_unit{1000};
    // Between runs: this many steps of this length, cut short by a restart.
    int restart_wait_steps = 5;
    std::chrono::milliseconds restart_wait_step{1000};
    // After a failed connection attempt, before the run ends.
    std::chrono::milliseconds fail_wait{5000};
    // Pause of the paced reads when traffic runs ahead of a rate limit.
    std::chrono::milliseconds pacing_pause{50};
    // Bound on TCP connect plus WebSocket handshake to the relay.
    std::chrono::milliseconds connect_timeout{30000};
    // Bound on the logout and close handshake when the engine is told to stop.
    std::chrono::milliseconds close_timeout{2000};
    // Milliseconds since 1970; empty means the system clock.
    std::function<std::int64_t()> clock;

    std::int64_t now_ms() const
    {
        if (clock)
            return clock();
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace tunvex
