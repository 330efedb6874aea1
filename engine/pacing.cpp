#include "engine/pacing.hpp"

namespace tunvex {

// 64-bit throughout: the budget of large limits does not fit in 32 bits.

bool Pacer::below_threshold(std::uint64_t counter, std::int64_t a) const
{
    const auto c = static_cast<std::uint64_t>(pacing_budget(a));
    const std::uint64_t d = counter - window_base_;
    if (d > c * 83 / 100)
        return false;
    // Slow limits stay quiet only under a smaller share of their budget.
    return a >= 8 || d <= c * 53 / 100;
}

bool Pacer::ahead_of_budget(std::uint64_t counter, std::int64_t a, std::int64_t now_ms)
{
    if (window_start_ == 0) {
        window_start_ = now_ms;
        window_base_ = counter;
        return false;
    }
    const std::int64_t elapsed = now_ms - window_start_;
    if (elapsed > 1000) {
        window_start_ = now_ms;
        window_base_ = counter;
        return false;
    }
    const auto c = static_cast<std::uint64_t>(pacing_budget(a));
    const std::uint64_t d = counter - window_base_;
    const auto expected = static_cast<std::int64_t>((d * 100 / c) * 10);
    return elapsed < expected;
}

}  // namespace tunvex
