// Organization records ("gpc:", "gpf:", "gps:", "gpa:") and member rows ("gpb:").
#pragma once

#include "model/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::protocol {

inline constexpr std::size_t max_group_description = 2000;

// prefix + id, name, description length, description, usepswd, pswd,
// maxmember, admin password, separated by single blanks.
std::string encode_group_record(std::string_view prefix, const Tunvex::GroupInfo& group);

// Reads a record after its 4-character prefix into `group`. Only a whole
// record is stored: on any failure (cut short, description over the limit,
// usepswd not 0 or 1) `group` is left as it was and the result is false.
bool read_group_record(std::string_view message, Tunvex::GroupInfo& group);

struct MemberRow {
    std::string device_id;
    std::int32_t online = 0;
    std::int32_t status = 0;  // 0 waiting, 1 joined, 2 refused, 3 banned

    bool operator==(const MemberRow&) const = default;
};

// "gpb:" followed by one "id online status" line per member.
std::string encode_member_rows(const std::vector<MemberRow>& rows);
// Reads the triples after the 4-character prefix; nullopt when the last
// one is cut short or a number is malformed (rows are taken only whole).
std::optional<std::vector<MemberRow>> parse_member_rows(std::string_view message);

}  // namespace tunvex::protocol
