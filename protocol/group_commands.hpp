// The organization commands a client sends, built and read in one place.
// The record of "gpc:" is encode_group_record's; the answers are read by
// group_record.
#pragma once

#include "protocol/group_record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::protocol {

// Manager actions of "gpt:".
enum class member_action { refuse = 0, admit = 1, ban = 2, lift_ban = 3 };

inline std::string group_manage_open(std::string_view org_id) { return "gpn:" + std::string(org_id); }
inline std::string group_manage_end(std::string_view org_id) { return "gpe:" + std::string(org_id); }
inline std::string group_members_request() { return "gpb:0"; }
inline std::string group_fetch_request() { return "gpf:"; }
inline std::string group_create(const Tunvex::GroupInfo& group) { return encode_group_record("gpc:", group); }
inline std::string group_search(std::string_view org_id) { return "gps:" + std::string(org_id); }
inline std::string group_join(std::string_view org_id) { return "gpa:" + std::string(org_id); }
inline std::string group_leave(std::string_view org_id) { return "gpx:" + std::string(org_id); }
inline std::string group_claim(std::string_view org_id, std::string_view admin_password)
{
    return "gpm:" + std::string(org_id) + ' ' + std::string(admin_password);
}

// "gpt:" code, blank, then every device ID followed by one blank.
inline std::string group_member_action(member_action action, const std::vector<std::string>& device_ids)
{
    std::string out = "gpt:" + std::to_string(static_cast<int>(action)) + ' ';
    for (const auto& id : device_ids)
        out += id + ' ';
    return out;
}

// The relay's side; each takes the payload after the prefix.

// The organization ID of "gpn:", "gpe:", "gps:", "gpa:" and "gpx:": the
// first word, nullopt when there is none.
std::optional<std::string_view> parse_group_id(std::string_view payload);

struct GroupClaim {
    std::string org_id;
    std::string admin_password;

    bool operator==(const GroupClaim&) const = default;
};
// nullopt unless both words are there.
std::optional<GroupClaim> parse_group_claim(std::string_view payload);

struct MemberAction {
    member_action action = member_action::admit;
    std::vector<std::string> device_ids;

    bool operator==(const MemberAction&) const = default;
};
// nullopt when the code is missing or no action.
std::optional<MemberAction> parse_group_member_action(std::string_view payload);

}  // namespace tunvex::protocol
