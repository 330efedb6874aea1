#include "relay/management.hpp"

#include "protocol/word_reader.hpp"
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
    std::string out = "qry:status 0";
    for (const std::string& value :
         {std::to_string(s.online), std::to_string(s.bytes_received), std::to_string(s.bytes_sent),
          std::to_string(s.start_time), std::to_string(s.now), std::to_string(s.port), std::to_string(c.device_limit),
          std::string(c.devices_visible ? "1" : "0"), format_limit(c.device_upload), format_limit(c.device_download),
          std::to_string(c.ping_interval), format_limit(c.server_upload), format_limit(c.server_download)}) {
        out += ' ';
        out += value;
    }
    return out;
}

void Management::handle(DeviceConnection& c, std::string_view message)
{
    if (!is_loopback(c.address()))
        return;
    protocol::WordReader in(message.substr(4));
    const auto word = in.word();
    if (!word)
        return;
    if (*word == "status") {
        c.send_text(status_reply(control_.status()));
    } else if (*word == "setcfg") {
        auto settings = parse_setcfg(in.rest());
        if (!settings)
            return;
        // The answer goes out before any "qry:restart" a new port brings.
        c.send_text("qry:setcfg");
        control_.change_settings(*settings);
    } else if (*word == "exit") {
        c.send_text("qry:stop");
        control_.exit();
    }
}

}  // namespace tunvex::relay
