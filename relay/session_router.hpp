// Session routes between a mapping device and a sharing device: access
// requests ("prc:"), their close protocol, the data frames and, for devices
// that speak it, the per-session flow control ("flo:", "crd:").
#pragma once

#include "relay/directory.hpp"
#include "net/message_pool.hpp"
#include "relay/online_devices.hpp"
#include "relay/relay_log.hpp"
#include "relay/route_table.hpp"
#include "relay/visibility.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

class SessionRouter {
public:
    // A mapper cannot hold more than `sessions_per_device` routes at once
    // (each costs memory until the sharer answers or one side leaves); a
    // request over it is closed and logged, once until it is below again.
    SessionRouter(const Directory& directory, const Visibility& visibility, const OnlineDevices& online,
                  RelayLog& log, std::size_t sessions_per_device = CapacityLimits{}.sessions_per_device);

    void on_prc(DeviceConnection& mapper, std::string_view payload);
    void on_sclose(DeviceConnection& mapper, std::string_view payload);
    void on_close(DeviceConnection& sharer, std::string_view payload);
    void on_err(DeviceConnection& sharer, std::string_view payload);
    // "crd:" from either end of a session under flow control.
    void on_credit(DeviceConnection& from, std::string_view payload);
    // Forwards a data frame along its route under the receiver's session
    // id; frames of sessions the sender has no route for are dropped. With
    // a `mask_key` the frame still carries the sender's mask. The frame's
    // bytes are the sender's input, used up: a plain frame's session id is
    // rewritten where it lies.
    void on_frame(DeviceConnection& from, std::span<std::uint8_t> frame, const std::uint8_t* mask_key);
    // Ends every route of a leaving connection and tells the other ends.
    void tear_down(DeviceConnection& connection);
    // Ends the routes whose sharer has said nothing about them for `limit`
    // (a refusal it kept to itself); both ends are told.
    void end_unanswered(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit);

private:
    // Removes the sharer's route for `session` from both ends.
    std::optional<RouteEnd> end_route(DeviceConnection& sharer, std::uint64_t session);

    const Directory& directory_;
    const Visibility& visibility_;
    const OnlineDevices& online_;
    RelayLog& log_;
    const std::size_t sessions_per_device_;
    // Mappers at the cap whose refusal was logged.
    std::set<std::string> capped_;
};

}  // namespace tunvex::relay
