// The rules of one shared port as the port share dialog stores it: which
// host a share reaches, when two shares are the same rule, what makes an
// entry unusable, and the device ID lists of "限定ID".
#pragma once

#include "model/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex {

// The host a share forwards to: its hostip for a network port, none for a
// port of this machine.
std::string effective_host(const tunvexservice::PortShareInfo& share);

// The first entry other than `skip` with the same port and effective host.
// The engine serves the first match, so such a second entry would never work.
std::optional<std::size_t> duplicate_of(const std::vector<tunvexservice::PortShareInfo>& list,
                                        const tunvexservice::PortShareInfo& share, std::optional<std::size_t> skip);

// Why the entry cannot be stored, as the message the user sees; nothing
// when it can.
std::optional<std::string> share_problem(const tunvexservice::PortShareInfo& share);

// The non-empty pieces of an access_id text ("," separated), in order.
std::vector<std::string> access_ids(std::string_view text);

// Lines typed into "设备添加": split at line feeds, trimmed of white space,
// empty lines left out.
std::vector<std::string> typed_device_ids(std::string_view text);

}  // namespace tunvex
