// The relay's map list ("map:" message): one service per CR LF line, fields
// separated by ",".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::protocol {

// One service of the map list.
struct MapEntry {
    std::int32_t map_index = 0;
    std::string device_id;
    std::int32_t port = 0;
    std::int32_t access_type = 0;
    std::string device_name;  // "_" when the device has none
    std::string online;       // "0" offline, anything else online
    std::int32_t nettype = 0;
    std::int32_t servicetype = 0;
    std::string hostname;
    std::string hostip;

    bool operator==(const MapEntry&) const = default;
};

// Parses a whole "map:" message. Line 0 is skipped, lines with fewer than five
// fields are skipped, fields 6 to 9 count only on lines with all ten.
std::vector<MapEntry> parse_map_list(std::string_view message);

// Builds a whole "map:" message (the relay's side).
std::string encode_map_list(const std::vector<MapEntry>& entries);

// Splits at every separator; empty pieces count.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace tunvex::protocol
