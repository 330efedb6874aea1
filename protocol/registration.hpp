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
// missing or a number is malformed.
std::optional<Registration> parse_registration(std::string_view payload);

}  // namespace tunvex::protocol
