/*
 * Parses the payloads of the organization commands the relay receives, reading blank-separated
 * words with WordReader.
 */
#include "protocol/group_commands.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

std::optional<std::string_view> parse_group_id(std::string_view payload) { return WordReader(payload).word(); }

std::optional<GroupClaim> parse_group_claim(std::string_view payload)
{
    WordReader in(payload);
    const auto id = in.word();
    const auto password = in.word();
    if (!id || !password)
        return std::nullopt;
    return GroupClaim{std::string(*id), std::string(*password)};
}

std::optional<MemberAction> parse_group_member_action(std::string_view payload)
{
    WordReader in(payload);
    // Codes outside refuse to lift_ban (0 to 3) give nullopt: 4 is refused.
    const auto code = in.int32();
    if (!code || *code < static_cast<int>(member_action::refuse) || *code > static_cast<int>(member_action::lift_ban))
        return std::nullopt;
    MemberAction out{static_cast<member_action>(*code), {}};
    // All remaining words become device IDs; a list with no IDs is still a valid action.
    while (const auto id = in.word())
        out.device_ids.emplace_back(*id);
    return out;
}

}  // namespace tunvex::protocol
