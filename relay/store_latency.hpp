// How long the relay's database writes take, as a histogram. The store may
// be written from another thread than the one the scraper reads from, so
// the buckets are atomics; relaxed order is enough for counters.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tunvex::relay {

class StoreLatency {
public:
    // Upper bounds of the buckets in microseconds; the last bucket is +Inf.
    static constexpr std::array<std::uint64_t, 10> bounds_us{250, 500, 1000, 2500, 5000, 10000,
                                                            25000, 100000, 250000, 1000000};

    struct Reading {
        std::array<std::uint64_t, bounds_us.size() + 1> buckets{};  // per bucket, not cumulative
        std::uint64_t sum_us = 0;
        std::uint64_t count = 0;
    };

    void record(std::chrono::steady_clock::duration took);
    Reading read() const;

private:
    std::array<std::atomic<std::uint64_t>, bounds_us.size() + 1> buckets_{};
    std::atomic<std::uint64_t> sum_us_{0};
};

}  // namespace tunvex::relay
