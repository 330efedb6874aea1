/*
 * Turns the relay's settings into one "qry:setcfg" command line, with every value followed by a
 * blank, the last one included.
 */
#include "ui/servicemanager/management_messages.hpp"

#include "ui/servicemanager/decimal_text.hpp"

namespace tunvex::servicemanager {

std::string setcfg_message(const ServerSettings& s)
{
    std::string out = "qry:setcfg ";
    // The order is the one read_status_values reads settings from a status reply: port, device
    // limit, visible flag, device rates, ping interval, then server rates.
    for (const std::string& value :
         {std::to_string(s.port), std::to_string(s.device_limit), std::string(s.devices_visible ? "1" : "0"),
          decimal_text(s.device_upload, 6), decimal_text(s.device_download, 6), std::to_string(s.ping_interval),
          decimal_text(s.server_upload, 6), decimal_text(s.server_download, 6)}) {
        out += value;
        out += ' ';
    }
    return out;
}

}  // namespace tunvex::servicemanager
