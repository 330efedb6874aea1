/*
 * Answers management queries from peers on a loopback address. handle() parses the payload, then
 * replies to status with the encoded RelayStatus, acknowledges and applies setcfg settings, and
 * acknowledges exit before asking the control to exit. Requests from other addresses, and setcfg
 * values that fail to parse, get no reply.
 */
#include "relay/management.hpp"

#include "protocol/management_messages.hpp"
#include "relay/device_connection.hpp"

namespace tunvex::relay {

bool is_loopback(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().is_loopback();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

std::string status_reply(const RelayStatus& s)
{
    const RelaySettings& c = s.settings;
    std::string reply =
        protocol::encode_status_reply({false, s.online, s.bytes_received, s.bytes_sent, s.start_time, s.now,
                                       {s.port, c.device_limit, c.devices_visible, c.device_upload,
                                        c.device_download, c.ping_interval, c.server_upload, c.server_download}});
    if (s.cluster)
        reply += cluster::status_suffix(*s.cluster);
    return reply;
}

void Management::handle(DeviceConnection& c, std::string_view payload)
{
    if (!is_loopback(c.address()))
        return;
    using protocol::QueryWord;
    const protocol::Query query = protocol::parse_query(payload);
    if (query.word == QueryWord::status) {
        c.send_text(status_reply(control_.status()));
    } else if (query.word == QueryWord::setcfg) {
        auto settings = parse_setcfg(query.values);
        if (!settings)
            return;
        // The answer goes out before any restart a new port brings.
        c.send_text(protocol::encode_query(QueryWord::setcfg));
        control_.change_settings(*settings);
    } else if (query.word == QueryWord::exit) {
        // The reply is sent first, as with setcfg, so it is on its way before the relay starts to
        // exit.
        c.send_text(protocol::encode_query(QueryWord::stop));
        control_.exit();
    }
}

}  // namespace tunvex::relay
