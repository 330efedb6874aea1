// The limits an operator edits in the store's "limits" table, read with
// the same checks whichever database holds them.
#pragma once

#include "relay/relay_store.hpp"

#include <cstdint>

namespace tunvex::relay {

// Nonsense values (a zero window, a negative rate) keep the defaults.
GuardLimits guard_limits_from(std::int64_t attempts, std::int64_t window, double rate, std::int64_t burst);
CapacityLimits capacity_limits_from(std::int64_t sessions_per_device, std::int64_t retention_days);

}  // namespace tunvex::relay
