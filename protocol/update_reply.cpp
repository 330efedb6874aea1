/*
 * Builds and parses the update service's single reply and decides whether a download link may be
 * opened. The service side puts the prefix in front of its operator's "VERSION,LINK" text. The
 * client side splits a received reply at its first comma and checks the version, and only when
 * that version differs from its own does it check the link with is_web_link.
 */
#include "protocol/update_reply.hpp"

#include <algorithm>
#include <cctype>

namespace tunvex::protocol {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool has_control_characters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::string encode_update_reply(std::string_view latest)
{
    std::string reply(update_reply_prefix);
    reply += latest;
    return reply;
}

bool is_web_link(std::string_view link)
{
    if (link.size() > max_update_link)
        return false;
    std::size_t scheme = 0;
    if (starts_with_nocase(link, "http://"))
        scheme = 7;
    else if (starts_with_nocase(link, "https://"))
        scheme = 8;
    else
        return false;
    const std::string_view rest = link.substr(scheme);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    // The whole link, scheme included, must be printable ASCII with no space in it.
    return std::all_of(link.begin(), link.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

UpdateAnswer read_update_reply(std::string_view reply, std::string_view own_version)
{
    UpdateAnswer answer;
    if (reply.size() < update_reply_prefix.size())
        return answer;
    const std::string_view body = reply.substr(update_reply_prefix.size());
    const auto comma = body.find(',');
    if (comma == std::string_view::npos)
        return answer;
    const std::string_view version = body.substr(0, comma);
    const std::string_view link = body.substr(comma + 1);
    if (version.empty() || version.size() > max_update_version || has_control_characters(version))
        return answer;
    answer.version = version;
    // A matching version is current whatever the link holds; the link is neither checked nor kept.
    if (version == own_version) {
        answer.verdict = update_verdict::current;
        return answer;
    }
    if (!is_web_link(link)) {
        // Clearing the version leaves the verdict unreadable, so a differing version never comes
        // back without a usable link.
        answer.version.clear();
        return answer;
    }
    answer.verdict = update_verdict::newer;
    answer.link = link;
    return answer;
}

}  // namespace tunvex::protocol
