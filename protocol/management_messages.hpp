// The management messages between a relay and the service manager on the
// same machine ("qry:"): a word, then that word's values.
//
//   -> relay   "qry:status"                 status, please
//   relay ->   "qry:status V1 ... V14"      the fourteen status values
//   -> relay   "qry:setcfg P L V U D I SU SD "   new settings (the limits in
//                                           "%f" form, each value followed
//                                           by a blank)
//   relay ->   "qry:setcfg"                 settings stored
//   -> relay   "qry:exit"                   stop serving
//   relay ->   "qry:stop"                   stopping
//   relay ->   "qry:restart"                reconnect (the port changed)
//
// Pure encode/decode, no I/O. Parsers take the payload after "qry:".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::protocol {

enum class QueryWord { status, setcfg, exit, stop, restart, other };

struct Query {
    QueryWord word = QueryWord::other;
    std::string_view values;  // the text after the word
};

// The first word decides, blanks around it aside; only the exact payload
// "restart" is a restart, so that a peer's longer text never drops a link.
Query parse_query(std::string_view payload);

// "qry:" and the word alone: the requests and the short answers.
std::string encode_query(QueryWord word);

struct ServerSettings {
    std::int32_t port = 0;
    std::int32_t device_limit = -1;  // -1: none
    bool devices_visible = false;
    double device_upload = 0;  // Mbit/s, 0: none
    double device_download = 0;
    std::int32_t ping_interval = 0;  // seconds
    double server_upload = 0;
    double server_download = 0;

    bool operator==(const ServerSettings&) const = default;
};

struct ServerStatus {
    bool stopped = false;
    std::uint64_t online = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::int64_t start_time = 0;  // seconds since 1970
    std::int64_t now = 0;
    ServerSettings settings;  // limits shown with one decimal

    bool operator==(const ServerStatus&) const = default;
};

std::string encode_settings_request(const ServerSettings& settings);
// The values after "setcfg": nullopt when one is missing or no number (a
// visibility other than 0 or 1 included). Ranges are the relay's to judge.
std::optional<ServerSettings> parse_settings_request(std::string_view values);

std::string encode_status_reply(const ServerStatus& status);
// The values after "status", read in order; from the first one missing or
// malformed on, the previous values stay.
ServerStatus parse_status_reply(std::string_view values, ServerStatus previous);

// A limit as the status reply shows it: one decimal.
std::string format_status_limit(double mbits);

}  // namespace tunvex::protocol
