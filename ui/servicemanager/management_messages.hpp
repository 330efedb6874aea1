// The management messages the service manager sends to the relay.
#pragma once

#include "ui/servicemanager/server_status.hpp"

#include <string>
#include <string_view>

namespace tunvex::servicemanager {

// Stops the relay; it answers "qry:stop".
inline constexpr std::string_view exit_query = "qry:exit";

// "qry:setcfg " and the eight values, each followed by a blank; the rates
// with six decimals and a point whatever the process's locale.
std::string setcfg_message(const ServerSettings& settings);

}  // namespace tunvex::servicemanager
