// The engine's traffic counts and the relay's rate limits: written on the
// engine thread, read by any thread (the UI's counters, tests).
#pragma once

#include <atomic>
#include <cstdint>

namespace tunvex {

struct TrafficCounters {
    // As the relay last set them ("lmt:"); 0 or below: none.
    std::atomic<int> relay_upload_limit{0};
    std::atomic<int> relay_download_limit{0};
    std::atomic<std::uint64_t> sent_bytes{0};
    std::atomic<std::uint64_t> received_bytes{0};
    std::atomic<std::uint64_t> upload_pauses{0};
    std::atomic<std::uint64_t> download_pauses{0};
    std::atomic<std::uint64_t> relay_read_stalls{0};

    // Only the engine thread adds: a load and a store, no locked add.
    static void add(std::atomic<std::uint64_t>& counter, std::uint64_t n)
    {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
};

}  // namespace tunvex
