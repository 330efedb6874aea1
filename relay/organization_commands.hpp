// The organization commands a device sends ("gpc:", "gpn:", "gpe:", "gpf:",
// "gpb:", "gpt:", "gpm:", "gps:", "gpa:", "gpx:") and their answers. A
// command that changes what is stored is answered, and the devices it
// concerns told, once the store committed the change.
#pragma once

#include "relay/confirmed_writes.hpp"
#include "relay/map_publisher.hpp"
#include "relay/organizations.hpp"
#include "relay/password_hasher.hpp"
#include "relay/relay_log.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

class OrganizationCommands {
public:
    OrganizationCommands(Organizations& organizations, const OnlineDevices& online, MapPublisher& maps,
                         PasswordHasher& hasher, ConfirmedWrites& writes, RelayLog& log);

    // True when the message was an organization command (handled or dropped).
    bool handle(DeviceConnection& connection, std::string_view message);

private:
    void create_or_update(DeviceConnection& connection, std::string_view message);
    void store(DeviceConnection& connection, StoredOrganization organization);
    void claim(DeviceConnection& connection, std::string_view payload);
    void members(DeviceConnection& connection);
    void act(DeviceConnection& connection, std::string_view payload);
    void join(DeviceConnection& connection, std::string_view payload);
    void leave(DeviceConnection& connection, std::string_view payload);

    using Step = std::function<void(DeviceConnection& connection)>;
    // Queues the writes of the changes just made; `committed` runs once
    // they are stored. When the store refuses them, the organizations are
    // read again from the store and `refused` tells the device.
    void commit(DeviceConnection& connection, Step committed, Step refused);

    // The organization the connection manages now: the one it named with
    // "gpn:", else the one its device was last made manager of.
    std::optional<std::string> managed(DeviceConnection& connection) const;
    // The record as devices get it: both passwords "*".
    std::string record(std::string_view prefix, const StoredOrganization& organization) const;
    void push_views(const std::string& org_id, const std::string& device_id) const;

    Organizations& organizations_;
    const OnlineDevices& online_;
    MapPublisher& maps_;
    PasswordHasher& hasher_;
    ConfirmedWrites& writes_;
    RelayLog& log_;
};

}  // namespace tunvex::relay
