// How much one device may announce, and how long a map list may grow. Every
// map-list line repeats the device name and the host fields, and each
// registration goes to every device that sees it, so an unbounded "log:"
// would cost every watcher (and the relay) far more than its own size.
#pragma once

#include "protocol/registration.hpp"
#include "relay/relay_store.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tunvex::relay {

struct AnnouncementLimits {
    std::size_t max_shares = 256;
    std::size_t max_name_bytes = 64;
    std::size_t max_group_bytes = 64;
    std::size_t max_host_bytes = 255;  // host name or address of one share
    // Well under the 4 MiB an engine accepts in one message.
    std::size_t max_map_list_bytes = 1024 * 1024;
};

// Why a registration is refused: the text the device shows (sent as an
// error notice) and the reason for the relay's log.
struct Refusal {
    std::string notice;
    std::string reason;
};

// A "log:" payload that does not parse (most often a blank in the device
// name or organization ID, which shifts every later field).
Refusal malformed_registration();

// The first limit or separator rule the registration breaks, if any.
std::optional<Refusal> refusal_of(const protocol::Registration& registration, const AnnouncementLimits& limits = {});

// Cuts a device stored before these limits existed down to them: shares past
// the limit or with over-long host fields are dropped, a comma in the name
// becomes "_", the name is cut at a character boundary. True when it changed.
bool fit_to_limits(StoredDevice& device, const AnnouncementLimits& limits = {});

}  // namespace tunvex::relay
