// Which message a text frame of the relay protocol is: one table of
// prefixes for the engine and the relay, so that no receiver spells them out.
// A prefix says what a message is, not who sent it: "gpf:" is the request
// on the relay's side and the record on the engine's.
#pragma once

#include <string_view>

namespace tunvex::protocol {

enum class MessageKind {
    unknown,
    map_list,        // "map:"
    access_request,  // "prc:"
    service_close,   // "sclose:"
    session_close,   // "close:"
    limits,          // "cfg:"
    credit,          // "crd:"
    flow_start,      // "flo:"
    session_error,   // "err:"
    group_fetch,     // "gpf:"
    group_members,   // "gpb:"
    group_search,    // "gps:"
    group_join,      // "gpa:"
    group_create,    // "gpc:"
    group_manage_open,  // "gpn:"
    group_manage_end,   // "gpe:"
    group_action,    // "gpt:"
    group_claim,     // "gpm:"
    group_leave,     // "gpx:"
    operation,       // "ope:"
    error_notice,    // "toe:"
    success_notice,  // "suc:"
    test,            // "test", any text after it
    ping,            // "ping", any text after it
    query,           // "qry:"
    registration,    // "log:"
    key_proof,       // "key:"
    capability,      // "cap:"
    add_device,      // "dvs:"
    require_map,     // exactly "requiremap"
    logout,          // exactly "logout"
};

struct TextMessage {
    MessageKind kind = MessageKind::unknown;
    std::string_view payload;  // the text after the prefix
};

TextMessage classify(std::string_view text);

// True for the organization commands a device sends ("gp?:").
constexpr bool is_group_command(MessageKind kind)
{
    return kind >= MessageKind::group_fetch && kind <= MessageKind::group_leave;
}

// The messages that are one word.
inline constexpr std::string_view ping_message = "ping";
inline constexpr std::string_view logout_message = "logout";
inline constexpr std::string_view require_map_message = "requiremap";

}  // namespace tunvex::protocol
