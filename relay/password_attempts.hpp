// Admin-password tries ("gpm:") per device and per source address: a try
// over either limit is answered as a wrong password without being checked,
// so guessing runs at a few tries a minute and cannot queue up the hashing
// that a device with the right password waits behind.
#pragma once

#include "protocol/attempt_limit.hpp"
#include "relay/relay_store.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>

namespace tunvex::relay {

class PasswordAttempts {
public:
    explicit PasswordAttempts(const GuardLimits& limits);

    // Whether this try may be checked (and is counted against both).
    bool admit(const std::string& device_id, const boost::asio::ip::address& address,
               std::chrono::steady_clock::time_point now);

private:
    protocol::AttemptLimit<std::string> by_device_;
    protocol::AttemptLimit<std::string> by_address_;
};

}  // namespace tunvex::relay
