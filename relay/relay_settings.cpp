#include "relay/relay_settings.hpp"

#include "protocol/management_messages.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/word_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tunvex::relay {

namespace {

std::optional<double> read_limit(protocol::WordReader& in)
{
    auto word = in.word();
    if (!word)
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(word->data(), word->data() + word->size(), value);
    // Limits travel as tenths in "cfg:" integers; keep them where that stays exact.
    if (ec != std::errc{} || end != word->data() + word->size() || !std::isfinite(value) || value < 0 || value > 1e6)
        return std::nullopt;
    return value;
}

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
    protocol::WordReader in(values);
    RelaySettings s;
    auto port = in.int32();
    auto limit = in.int32();
    auto visible = in.int32();
    auto up = read_limit(in);
    auto down = read_limit(in);
    auto ping = in.int32();
    auto server_up = read_limit(in);
    auto server_down = read_limit(in);
    if (!port || !limit || !visible || !up || !down || !ping || !server_up || !server_down)
        return std::nullopt;
    if (*port < 1 || *port > 65535 || *limit < -1 || (*visible != 0 && *visible != 1) || *ping < 1 || *ping > 86400)
        return std::nullopt;
    s.port = *port;
    s.device_limit = *limit;
    s.devices_visible = *visible == 1;
    s.device_upload = *up;
    s.device_download = *down;
    s.ping_interval = *ping;
    s.server_upload = *server_up;
    s.server_download = *server_down;
    return s;
}

double bytes_per_second(double mbits) { return mbits * 1048576.0 / 8.0; }

}  // namespace tunvex::relay
