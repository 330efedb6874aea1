// Applies on the relay's thread what other nodes changed: rows they wrote
// to the shared store (read again by the change feed) and which devices
// they hold (from the presence worker). Each change pushes fresh map lists,
// through the map publisher, to the devices here whose view it changed.
#pragma once

#include "relay/cluster/change_feed.hpp"
#include "relay/cluster/cluster_view.hpp"
#include "relay/directory.hpp"
#include "relay/map_publisher.hpp"
#include "relay/organizations.hpp"

#include <functional>
#include <string>
#include <unordered_map>

namespace tunvex::relay::cluster {

// What a node keeps in step with the others.
struct RelayState {
    Directory& directory;
    Organizations& organizations;
    MapPublisher& maps;
    // The settings another node stored (the port among them).
    std::function<void(const RelaySettings&)> settings_changed;
};

class RemoteChanges {
public:
    explicit RemoteChanges(RelayState state) : state_(std::move(state)) {}

    void apply(ChangedRows rows);
    void apply(const PresenceUpdate& update);
    // The device logged in here: what other nodes said of it is past.
    void held_here(const std::string& device_id);

private:
    void apply_devices(std::vector<StoredDevice> devices, std::vector<std::string>& push);
    void apply_organizations(const ChangedRows& rows, std::vector<std::string>& push);
    // Sets the device's online state elsewhere from holders_, pushing where it changed.
    void follow_holder(const std::string& device_id);

    RelayState state_;
    // Devices other nodes hold, by the presence table: device → node.
    std::unordered_map<std::string, std::string> holders_;
};

}  // namespace tunvex::relay::cluster
