// A token bucket for the server-wide limits. Callers record bytes and get
// back how long to hold their next read; nothing here sleeps.
#pragma once

#include <chrono>
#include <cstddef>

namespace tunvex::relay {

class RateGate {
public:
    using clock = std::chrono::steady_clock;

    // 0: no limit.
    void set_rate(double bytes_per_second);
    bool limited() const { return rate_ > 0; }

    void consume(std::size_t bytes, clock::time_point now);
    // How long to wait before the budget is back above zero.
    clock::duration wait(clock::time_point now);

private:
    void refill(clock::time_point now);

    double rate_ = 0;
    double tokens_ = 0;
    double burst_ = 0;
    clock::time_point last_{};
};

}  // namespace tunvex::relay
