/*
 * Turns raw limit values read from a store into GuardLimits and CapacityLimits, keeping each
 * field's default when its value is zero or negative.
 */
#include "relay/stored_limits.hpp"

namespace tunvex::relay {

GuardLimits guard_limits_from(std::int64_t attempts, std::int64_t window, double rate, std::int64_t burst)
{
    GuardLimits limits;
    if (attempts > 0)
        limits.attempts = static_cast<int>(attempts);
    if (window > 0)
        limits.attempt_window = static_cast<int>(window);
    if (rate > 0)
        limits.connect_rate = rate;
    if (burst > 0)
        limits.connect_burst = static_cast<int>(burst);
    return limits;
}

CapacityLimits capacity_limits_from(std::int64_t sessions_per_device, std::int64_t retention_days)
{
    CapacityLimits limits;
    // Values past the upper bounds also keep the defaults: 0 or 200'000'000 sessions leaves
    // sessions_per_device unchanged.
    if (sessions_per_device > 0 && sessions_per_device <= 100'000'000)
        limits.sessions_per_device = static_cast<int>(sessions_per_device);
    if (retention_days > 0 && retention_days <= 1'000'000)
        limits.map_retention_days = static_cast<int>(retention_days);
    return limits;
}

}  // namespace tunvex::relay
