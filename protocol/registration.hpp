// The registration message "log:" a device sends on every open and re-announce.
#pragma once

#include "model/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::protocol {

// What a device announces about one shared port; passwords and allowed IDs
// never leave the device.
struct ShareAnnouncement {
    std::int32_t port = 0;
    std::int32_t access_type = 0;
    std::int32_t nettype = 0;
    std::int32_t servicetype = 0;
    std::string hostname;
    std::string hostip;

    bool operator==(const ShareAnnouncement&) const = default;
};

struct Registration {
    std::string device_id;
    std::vector<ShareAnnouncement> shares;
    std::string group_id;
    std::string device_name;
    std::int32_t ping_interval = 5;
    std::int32_t access_type = 0;
};

ShareAnnouncement announcement_of(const tunvexservice::PortShareInfo& share);

// The whole "log:" message.
std::string encode_registration(const Registration& registration);

// Parses the payload after "log:" (the relay's side). nullopt when a field is
// missing or left over, or a number is malformed.
std::optional<Registration> parse_registration(std::string_view payload);

// Where a text of the registration travels decides what would split it:
// blanks, tabs and line ends end a "log:" field; "," and "&" split the share
// list; "," and CR LF split the lines of the map lists that repeat the device
// name and the host fields.
enum class RegistrationField { device_id, group_id, device_name, host };

// The first character of text that would split this field, if any.
std::optional<char> separator_in(RegistrationField field, std::string_view text);

}  // namespace tunvex::protocol
