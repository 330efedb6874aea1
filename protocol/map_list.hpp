// The relay's map list ("map:" message): one service per CR LF line, fields
// separated by ",".
#pragma once

#include <cstdint>
#include <limits>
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

// Builds a "map:" message line by line up to a byte bound. The first line
// that would pass the bound is left out, and so is everything after it, so
// the message holds a prefix of the lines.
class MapListWriter {
public:
    explicit MapListWriter(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

    // False when the line did not fit; every later add() fails too.
    bool add(const MapEntry& entry);
    // A line was left out.
    bool cut() const { return cut_; }
    std::string take() { return std::move(text_); }

private:
    std::string text_ = "map:";
    std::size_t max_bytes_;
    bool cut_ = false;
};

// Splits at every separator; empty pieces count.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace tunvex::protocol
