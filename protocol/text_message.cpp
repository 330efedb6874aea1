/*
 * Sorts a text message by its prefix and hands back the payload after it. Most entries match as a
 * prefix, and the two marked exact match only the whole text. A text that matches nothing comes
 * back whole as unknown.
 */
#include "protocol/text_message.hpp"

namespace tunvex::protocol {

namespace {

enum class Match { prefix, exact };

struct Prefix {
    std::string_view text;
    MessageKind kind;
    Match match = Match::prefix;
};

// No prefix here starts another, so the order does not decide anything.
constexpr Prefix prefixes[] = {
    {"map:", MessageKind::map_list},
    {"prc:", MessageKind::access_request},
    {"sclose:", MessageKind::service_close},
    {"close:", MessageKind::session_close},
    {"cfg:", MessageKind::limits},
    {"crd:", MessageKind::credit},
    {"flo:", MessageKind::flow_start},
    {"err:", MessageKind::session_error},
    {"gpf:", MessageKind::group_fetch},
    {"gpb:", MessageKind::group_members},
    {"gps:", MessageKind::group_search},
    {"gpa:", MessageKind::group_join},
    {"gpc:", MessageKind::group_create},
    {"gpn:", MessageKind::group_manage_open},
    {"gpe:", MessageKind::group_manage_end},
    {"gpt:", MessageKind::group_action},
    {"gpm:", MessageKind::group_claim},
    {"gpx:", MessageKind::group_leave},
    {"ope:", MessageKind::operation},
    {"toe:", MessageKind::error_notice},
    {"suc:", MessageKind::success_notice},
    {"test", MessageKind::test},
    {ping_message, MessageKind::ping},
    {"qry:", MessageKind::query},
    {"log:", MessageKind::registration},
    {"key:", MessageKind::key_proof},
    {"cap:", MessageKind::capability},
    {"dvs:", MessageKind::add_device},
    {require_map_message, MessageKind::require_map, Match::exact},
    {logout_message, MessageKind::logout, Match::exact},
};

}  // namespace

TextMessage classify(std::string_view text)
{
    for (const Prefix& p : prefixes) {
        // The first entry that matches wins; for example "close:5" gives session_close with
        // payload "5", and "test" has no colon, so "testing" gives test with payload "ing".
        if (p.match == Match::exact ? text == p.text : text.starts_with(p.text))
            return {p.kind, text.substr(p.text.size())};
    }
    // The payload for unknown is the whole text, prefix included.
    return {MessageKind::unknown, text};
}

}  // namespace tunvex::protocol
