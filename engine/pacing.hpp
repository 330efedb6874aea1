// Rate limiting of mapped traffic. Limits are tenths of a megabit per second
// (a megabit is 2^20 bits), 0 meaning none. One Pacer per direction decides,
// after each chunk, whether the paced reads should pause for a moment.
#pragma once

#include <cstdint>

namespace tunvex {

// Bytes per second that `limit` tenths of a megabit per second allow.
constexpr std::int64_t pacing_budget(std::int64_t limit) { return limit * (std::int64_t{1} << 20) / 80; }

// The limit that applies: the smaller of the two when both are set.
constexpr std::int64_t effective_limit(std::int64_t local, std::int64_t relay)
{
    if (local <= 0)
        return relay > 0 ? relay : 0;
    if (relay <= 0)
        return local;
    return local < relay ? local : relay;
}

class Pacer {
public:
    // One step after a chunk: `counter` is the direction's byte counter;
    // `now_ms()` gives milliseconds since 1970 and is only asked when the
    // traffic is above its threshold. True when the reads should pause.
    template <class Now>
    bool step(std::uint64_t counter, std::int64_t local_limit, std::int64_t relay_limit, Now&& now_ms)
    {
        const std::int64_t a = effective_limit(local_limit, relay_limit);
        if (a == 0 || below_threshold(counter, a))
            return false;
        return ahead_of_budget(counter, a, now_ms());
    }

    std::int64_t window_start() const { return window_start_; }
    std::uint64_t window_base() const { return window_base_; }

private:
    bool below_threshold(std::uint64_t counter, std::int64_t limit) const;
    bool ahead_of_budget(std::uint64_t counter, std::int64_t limit, std::int64_t now_ms);

    std::int64_t window_start_ = 0;
    std::uint64_t window_base_ = 0;
};

}  // namespace tunvex
