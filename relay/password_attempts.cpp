/*
 * Counts admin-password tries against two limits that share the attempt count and window from
 * GuardLimits, one keyed by device ID and one by the source address as text.
 */
#include "relay/password_attempts.hpp"

namespace tunvex::relay {

PasswordAttempts::PasswordAttempts(const GuardLimits& limits)
    : by_device_(limits.attempts, std::chrono::seconds(limits.attempt_window)),
      by_address_(limits.attempts, std::chrono::seconds(limits.attempt_window))
{
}

bool PasswordAttempts::admit(const std::string& device_id, const boost::asio::ip::address& address,
                             std::chrono::steady_clock::time_point now)
{
    const std::string from = address.to_string();
    // Both limits are checked before either records, so a try refused by one limit uses up nothing
    // on the other.
    if (!by_device_.may_try(device_id, now) || !by_address_.may_try(from, now))
        return false;
    by_device_.record(device_id, now);
    by_address_.record(from, now);
    return true;
}

}  // namespace tunvex::relay
