/*
 * Builds and reads the "log:" registration: six blank-separated fields, of which the share list is
 * itself a list split by "," with "&" between the six parts of each share. Empty texts go out as
 * "_" so a field never vanishes between two blanks, and the parser turns "_" back into empty.
 * separator_in lets a caller check, before sending, whether a text would break one of these
 * splits.
 */
#include "protocol/registration.hpp"

#include "protocol/map_list.hpp"
#include "protocol/word_reader.hpp"

#include <charconv>

namespace tunvex::protocol {

namespace {

// A text that is exactly "_" is written unchanged, so it reads back as empty.
std::string or_underscore(const std::string& text) { return text.empty() ? std::string("_") : text; }
std::string from_underscore(std::string_view text) { return text == "_" ? std::string() : std::string(text); }

// Unlike a reader that stops at the first non-digit, the whole text has to be the number: "12x"
// and "" both fail.
std::optional<std::int32_t> strict_int(std::string_view text)
{
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

ShareAnnouncement announcement_of(const tunvexservice::PortShareInfo& share)
{
    return {share.port, share.access_type, share.nettype, share.servicetype, share.hostname, share.hostip};
}

std::string encode_registration(const Registration& r)
{
    std::string list;
    for (const auto& s : r.shares) {
        if (!list.empty())
            list += ',';
        list += std::to_string(s.port) + '&' + std::to_string(s.access_type) + '&' + std::to_string(s.nettype) + '&' +
                std::to_string(s.servicetype) + '&' + s.hostname + '&' + s.hostip;
    }
    if (list.empty())
        list = "_";
    return "log:" + r.device_id + ' ' + list + ' ' + or_underscore(r.group_id) + ' ' + or_underscore(r.device_name) + ' ' +
           std::to_string(r.ping_interval) + ' ' + std::to_string(r.access_type);
}

std::optional<Registration> parse_registration(std::string_view payload)
{
    WordReader in(payload);
    auto id = in.word();
    auto list = in.word();
    auto group = in.word();
    auto name = in.word();
    auto ping = in.int32();
    auto access = in.int32();
    // Exactly six fields are required: the last number must be present and no word may follow it.
    if (!access || in.word())
        return std::nullopt;

    Registration r;
    r.device_id = *id;
    r.group_id = from_underscore(*group);
    r.device_name = from_underscore(*name);
    r.ping_interval = *ping;
    r.access_type = *access;
    // "_" means no shares; any other list is all-or-nothing, so one share with a part count other
    // than six, or a bad number, rejects the whole registration.
    if (*list != "_") {
        for (auto item : split(*list, ',')) {
            auto f = split(item, '&');
            if (f.size() != 6)
                return std::nullopt;
            auto port = strict_int(f[0]);
            auto type = strict_int(f[1]);
            auto net = strict_int(f[2]);
            auto service = strict_int(f[3]);
            if (!port || !type || !net || !service)
                return std::nullopt;
            // The host parts are copied as they are and may be empty, since split keeps empty
            // pieces.
            r.shares.push_back({*port, *type, *net, *service, std::string(f[4]), std::string(f[5])});
        }
    }
    return r;
}

std::optional<char> separator_in(RegistrationField field, std::string_view text)
{
    for (char c : text) {
        if (is_blank(c))
            return c;
        // A blank ends any field; "," splits the device name and host fields, and "&" splits only
        // host. For example "a,b" returns ',' as a device name but nothing as a group id, and
        // "x&y" returns '&' only as a host.
        const bool splits_list = c == ',' || (c == '&' && field == RegistrationField::host);
        if (splits_list && (field == RegistrationField::device_name || field == RegistrationField::host))
            return c;
    }
    return std::nullopt;
}

}  // namespace tunvex::protocol
