// Session routes between a mapping device and a sharing device: access
// requests ("prc:"), their close protocol and the data frames.
#pragma once

#include "relay/directory.hpp"
#include "relay/message_pool.hpp"
#include "relay/online_devices.hpp"
#include "relay/route_table.hpp"
#include "relay/visibility.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

class SessionRouter {
public:
    // A mapper cannot hold more routes than this at once; each costs memory
    // until the sharer answers or one side leaves.
    static constexpr std::size_t max_sessions_per_mapper = 4096;

    SessionRouter(const Directory& directory, const Visibility& visibility, const OnlineDevices& online);

    void on_prc(DeviceConnection& mapper, std::string_view payload);
    void on_sclose(DeviceConnection& mapper, std::string_view payload);
    void on_close(DeviceConnection& sharer, std::string_view payload);
    void on_err(DeviceConnection& sharer, std::string_view payload);
    // Forwards a data frame along its route under the receiver's session
    // id; frames of sessions the sender has no route for are dropped.
    void on_frame(DeviceConnection& from, std::span<const std::uint8_t> frame);
    // Ends every route of a leaving connection and tells the other ends.
    void tear_down(DeviceConnection& connection);

private:
    // Reads the sharer's session id (and, with `code`, the number after it)
    // and removes that route from both ends.
    std::optional<RouteEnd> end_route(DeviceConnection& sharer, std::string_view payload,
                                      std::optional<std::int32_t>* code);

    const Directory& directory_;
    const Visibility& visibility_;
    const OnlineDevices& online_;
};

}  // namespace tunvex::relay
