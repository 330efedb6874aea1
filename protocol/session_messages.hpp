// The messages that open and end a mapping session between two devices:
//
//   mapping side -> relay   "prc:S I P"     session S asks for map index I
//                                           with access password P (may be
//                                           empty; the blank before it stays)
//   relay -> sharing side   "prc:S I D P"   the same, S possibly renumbered,
//                                           D the asking device
//   "sclose:S"   the mapping side's program closed session S
//   "close:S"    the sharing side's service connection S ended (or the relay
//                refused the session)
//   "err:S C"    the sharing side refused session S with code C
//
// Pure encode/decode, no I/O. Parsers take the payload after the prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::protocol {

struct AccessRequest {
    std::uint64_t session = 0;
    std::int32_t map_index = 0;
    std::string password;

    bool operator==(const AccessRequest&) const = default;
};

struct RoutedAccessRequest {
    std::uint64_t session = 0;
    std::int32_t map_index = 0;
    std::string requester;  // device ID
    std::string password;

    bool operator==(const RoutedAccessRequest&) const = default;
};

struct SessionError {
    std::uint64_t session = 0;
    std::int32_t code = 0;

    bool operator==(const SessionError&) const = default;
};

std::string encode_access_request(const AccessRequest& request);
std::string encode_routed_access_request(const RoutedAccessRequest& request);
std::string encode_service_close(std::uint64_t session);
std::string encode_session_close(std::uint64_t session);
std::string encode_session_error(const SessionError& error);

// A missing password reads as empty; a missing or malformed number (or
// requester) gives nullopt.
std::optional<AccessRequest> parse_access_request(std::string_view payload);
std::optional<RoutedAccessRequest> parse_routed_access_request(std::string_view payload);
// The id of "sclose:" and "close:".
std::optional<std::uint64_t> parse_session_id(std::string_view payload);
std::optional<SessionError> parse_session_error(std::string_view payload);

}  // namespace tunvex::protocol
