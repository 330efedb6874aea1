/*
 * Builds and reads the messages that open, refuse and close a mapping session, each as a prefix
 * and blank-separated fields. The relay forwards the mapping side's access request to the sharing
 * side as the routed form with the asking device added. The password is always the last word, and
 * a missing one reads as empty.
 */
#include "protocol/session_messages.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

std::string encode_access_request(const AccessRequest& r)
{
    // The blank before the password is written even for an empty one, so session 7, index 2 and no
    // password give "prc:7 2 ".
    return "prc:" + std::to_string(r.session) + ' ' + std::to_string(r.map_index) + ' ' + r.password;
}

std::string encode_routed_access_request(const RoutedAccessRequest& r)
{
    return "prc:" + std::to_string(r.session) + ' ' + std::to_string(r.map_index) + ' ' + r.requester + ' ' +
           r.password;
}

std::string encode_service_close(std::uint64_t session) { return "sclose:" + std::to_string(session); }

std::string encode_session_close(std::uint64_t session) { return "close:" + std::to_string(session); }

std::string encode_session_error(const SessionError& e)
{
    return "err:" + std::to_string(e.session) + ' ' + std::to_string(e.code);
}

std::optional<AccessRequest> parse_access_request(std::string_view payload)
{
    WordReader in(payload);
    const auto session = in.uint64();
    const auto index = in.int32();
    if (!session || !index)
        return std::nullopt;
    // The password is optional: a missing word becomes the empty string, while the session and
    // index are required.
    return AccessRequest{*session, *index, std::string(in.word().value_or(std::string_view{}))};
}

std::optional<RoutedAccessRequest> parse_routed_access_request(std::string_view payload)
{
    WordReader in(payload);
    const auto session = in.uint64();
    const auto index = in.int32();
    const auto requester = in.word();
    // The requester is required here, unlike the password after it.
    if (!session || !index || !requester)
        return std::nullopt;
    return RoutedAccessRequest{*session, *index, std::string(*requester),
                               std::string(in.word().value_or(std::string_view{}))};
}

// Only the leading number counts; any words after it are not read.
std::optional<std::uint64_t> parse_session_id(std::string_view payload) { return WordReader(payload).uint64(); }

std::optional<SessionError> parse_session_error(std::string_view payload)
{
    WordReader in(payload);
    const auto session = in.uint64();
    const auto code = in.int32();
    if (!session || !code)
        return std::nullopt;
    return SessionError{*session, *code};
}

}  // namespace tunvex::protocol
