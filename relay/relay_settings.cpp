/*
 * Converts RelaySettings to and from their protocol text forms, checking ranges on the way in, and
 * turns Mbit/s limits into bytes per second.
 */
#include "relay/relay_settings.hpp"

#include "protocol/management_messages.hpp"
#include "protocol/relay_notices.hpp"

#include <cmath>
#include <cstdio>

namespace tunvex::relay {

namespace {

// Limits travel as tenths in "cfg:" integers; keep them where that stays exact.
bool is_limit(double mbits) { return mbits >= 0 && mbits <= 1e6; }

// Rounds half away from zero: 1.25 Mbit/s is 12.5 tenths and travels as 13; the 1e6 cap keeps at
// most 1e7 tenths, well within an int32.
long tenths(double mbits) { return std::lround(mbits * 10.0); }

}  // namespace

std::string cfg_message(const RelaySettings& s)
{
    return protocol::encode_limits({static_cast<std::int32_t>(tenths(s.device_upload)),
                                    static_cast<std::int32_t>(tenths(s.device_download)), s.ping_interval});
}

std::string format_limit(double mbits) { return protocol::format_status_limit(mbits); }

std::optional<RelaySettings> parse_setcfg(std::string_view values)
{
    const auto r = protocol::parse_settings_request(values);
    // Port 1 to 65535, device limit -1 or more, ping 1 to 86400 seconds; any other value rejects
    // the whole request.
    if (!r || r->port < 1 || r->port > 65535 || r->device_limit < -1 || r->ping_interval < 1 ||
        r->ping_interval > 86400)
        return std::nullopt;
    for (double limit : {r->device_upload, r->device_download, r->server_upload, r->server_download})
        if (!is_limit(limit))
            return std::nullopt;
    return RelaySettings{r->port,           r->device_limit,  r->devices_visible, r->device_upload,
                         r->device_download, r->ping_interval, r->server_upload,   r->server_download};
}

// Example: 8 Mbit/s gives 8 * 1048576 / 8 = 1048576 bytes per second.
double bytes_per_second(double mbits) { return mbits * 1048576.0 / 8.0; }

}  // namespace tunvex::relay
