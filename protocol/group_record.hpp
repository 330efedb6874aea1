// Organization records ("gpc:", "gpf:", "gps:", "gpa:") and member rows ("gpb:").
#pragma once

#include "model/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::protocol {

inline constexpr std::size_t max_group_description = 2000;

// prefix + id, name, description length, description, usepswd, pswd,
// maxmember, admin password, separated by single blanks.
std::string encode_group_record(std::string_view prefix, const Tunvex::GroupInfo& group);

// Reads a record after its 4-character prefix into `group`. Fields read
// before a failure stay changed; nothing changes when the id cannot be read.
// Returns true when every field was read.
bool read_group_record(std::string_view message, Tunvex::GroupInfo& group);

struct MemberRow {
    std::string device_id;
    std::int32_t online = 0;
    std::int32_t status = 0;  // 0 waiting, 1 joined, 2 refused, 3 banned

    bool operator==(const MemberRow&) const = default;
};

// "gpb:" followed by one "id online status" line per member.
std::string encode_member_rows(const std::vector<MemberRow>& rows);
// Reads triples after the 4-character prefix until a device id cannot be read.
std::vector<MemberRow> parse_member_rows(std::string_view message);

}  // namespace tunvex::protocol
