// The session routes one connection takes part in. Each route is held by
// both of its ends: the mapper's entry under its own session id, the
// sharer's under the id the relay gave the sharer.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace tunvex::relay {

class DeviceConnection;

struct RouteEnd {
    DeviceConnection* peer = nullptr;
    std::uint64_t peer_session = 0;
};

struct RouteTable {
    std::unordered_map<std::uint64_t, RouteEnd> as_mapper;  // my session → sharer's
    std::unordered_map<std::uint64_t, RouteEnd> as_sharer;  // my session → mapper's
};

}  // namespace tunvex::relay
