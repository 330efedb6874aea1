// The relay's stored settings and their text forms ("cfg:", "qry:setcfg").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

struct RelaySettings {
    int port = 8109;
    int device_limit = -1;  // -1: no limit
    bool devices_visible = false;
    double device_upload = 0.0;  // Mbit/s, 0: none
    double device_download = 0.0;
    int ping_interval = 5;  // seconds
    double server_upload = 0.0;  // Mbit/s, 0: none
    double server_download = 0.0;

    bool operator==(const RelaySettings&) const = default;
};

// "cfg:" with the device limits in tenths of Mbit/s and the ping interval.
std::string cfg_message(const RelaySettings& settings);

// A limit as the status reply shows it: one decimal.
std::string format_limit(double mbits);

// Reads "P L V U D I SU SD" (the payload after "qry:setcfg"). nullopt when a
// value is missing, malformed or out of range.
std::optional<RelaySettings> parse_setcfg(std::string_view values);

// Bytes per second of a limit in Mbit/s (a megabit being 2^20 bits).
double bytes_per_second(double mbits);

}  // namespace tunvex::relay
