#include "relay/store_latency.hpp"

#include <algorithm>

namespace tunvex::relay {

void StoreLatency::record(std::chrono::steady_clock::duration took)
{
    const auto us = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    const auto bucket = std::lower_bound(bounds_us.begin(), bounds_us.end(), us) - bounds_us.begin();
    buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    sum_us_.fetch_add(us, std::memory_order_relaxed);
}

StoreLatency::Reading StoreLatency::read() const
{
    Reading r;
    for (std::size_t i = 0; i < buckets_.size(); ++i)
        r.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
    r.sum_us = sum_us_.load(std::memory_order_relaxed);
    // The count is the buckets' total, so that +Inf and _count always agree
    // even when a write lands between the loads.
    r.count = 0;
    for (auto b : r.buckets)
        r.count += b;
    return r;
}

}  // namespace tunvex::relay
