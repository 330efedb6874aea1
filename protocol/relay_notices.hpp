// What the relay tells a device outside a session's data, and the one
// request of a device that only such an answer completes:
//
//   "ope:C"        notification code C (the answer to a command)
//   "ope:C D I"    C one of the access reports: device D opened a session
//                  to map index I of this device (or was refused)
//   "ope:C S"      C session_dropped: the relay dropped this device's mapping session S
//   "cfg:U D P"    the relay's upload and download limits per device (tenths
//                  of Mbit/s, 0: none) and its minimum ping interval (s)
//   "toe:X,T" / "suc:X,T"   a text T for the user (X is not read)
//   "dvs:E"        add device E to the devices this device sees
//
// Pure encode/decode, no I/O. Parsers take the payload after the prefix.
#pragma once

#include "protocol/notification.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::protocol {

struct Operation {
    Notification code{};
    // Access reports: the device that asked; absent when the relay left it out.
    std::optional<std::string> device;
    std::int32_t map_index = 0;
    // A dropped session's id; absent when the relay left it out.
    std::optional<std::uint64_t> session;

    bool operator==(const Operation&) const = default;
};

std::string encode_operation(Notification code);
std::string encode_access_report(Notification code, std::string_view device, std::int32_t map_index);
std::string encode_session_dropped(std::uint64_t session);
// nullopt only when the code is missing or malformed: the fields after it
// are read as far as they go.
std::optional<Operation> parse_operation(std::string_view payload);

struct RelayLimits {
    std::int32_t upload = 0;    // tenths of Mbit/s
    std::int32_t download = 0;  // tenths of Mbit/s
    std::int32_t min_ping = 0;  // seconds

    bool operator==(const RelayLimits&) const = default;
};

std::string encode_limits(const RelayLimits& limits);
// Values are read in order; from the first one missing or malformed on, the
// previous values stay.
RelayLimits parse_limits(std::string_view payload, RelayLimits previous);

enum class NoticeKind { error, success };

// "toe:0,text": the relay's refusals put 0 before the comma.
std::string encode_notice(NoticeKind kind, std::string_view text);
// The text after the first comma; nullopt without one.
std::optional<std::string_view> parse_notice(std::string_view payload);

std::string encode_add_device(std::string_view device_id);
// The whole payload is the ID; nullopt when it cannot be one.
std::optional<std::string_view> parse_add_device(std::string_view payload);

}  // namespace tunvex::protocol
