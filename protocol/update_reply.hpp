// The update check's one exchange: the client sends "shv:", the update
// service answers with one text message, a four-character prefix followed by
// "VERSION,LINK", and closes. Both sides read and write it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tunvex::protocol {

inline constexpr std::string_view update_request = "shv:";
inline constexpr std::string_view update_reply_prefix = "shv:";
// Longest reply a client reads; a service never sends more.
inline constexpr std::size_t max_update_reply = 4096;
// Longest version text a client shows.
inline constexpr std::size_t max_update_version = 64;
// Longest download link a client opens.
inline constexpr std::size_t max_update_link = 2048;

// `latest` is "VERSION,LINK" as the service's operator gave it.
std::string encode_update_reply(std::string_view latest);

enum class update_verdict {
    current,     // the service names our own version
    newer,       // another version, with a web link to fetch it from
    unreadable,  // no comma, a link that is not http(s), or text no one should show
};

struct UpdateAnswer {
    update_verdict verdict = update_verdict::unreadable;
    std::string version;  // set unless unreadable
    std::string link;     // set when newer
};

// Reads a reply (its prefix is not checked, only skipped) against the
// version this program compares with.
UpdateAnswer read_update_reply(std::string_view reply, std::string_view own_version);

// An absolute http or https address of printable ASCII with a host part,
// at most max_update_link bytes: the only links the client hands to the
// desktop's opener.
bool is_web_link(std::string_view link);

}  // namespace tunvex::protocol
