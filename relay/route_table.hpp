// The session routes one connection takes part in. Each route is held by
// both of its ends: the mapper's entry under its own session id, the
// sharer's under the id the relay gave the sharer.
#pragma once

#include "protocol/flow_control.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tunvex::relay {

class RoutePeer;

struct RouteEnd {
    // A device's connection, or the link to the node that holds the other end.
    RoutePeer* peer = nullptr;
    std::uint64_t peer_session = 0;
    // Both ends run the session under flow control: credit messages are carried.
    bool flow = false;
    // Sharer's end only: it has said something about the session (data,
    // credit, close or refusal). Until then the route may be a refusal the
    // sharer keeps to itself, and it lives a bounded time.
    bool answered = false;
    std::chrono::steady_clock::time_point opened_at{};
};

struct DeviceCapabilities {
    std::optional<protocol::FlowCapability> flow;
};

struct RouteTable {
    std::unordered_map<std::uint64_t, RouteEnd> as_mapper;  // my session → sharer's
    std::unordered_map<std::uint64_t, RouteEnd> as_sharer;  // my session → mapper's
};

}  // namespace tunvex::relay
