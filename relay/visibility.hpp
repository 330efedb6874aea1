// Who sees whom, and the map list a device gets.
#pragma once

#include "relay/directory.hpp"
#include "relay/organizations.hpp"
#include "relay/relay_settings.hpp"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tunvex::relay {

class Visibility {
public:
    // Offline devices not seen for `retention` are left out of map lists.
    Visibility(const Directory& directory, const Organizations& organizations, const RelaySettings& settings,
               std::chrono::seconds retention = std::chrono::hours(24 * 30));

    // d sees e (e not d): through an organization named by d's group ID,
    // because d added e, or both are ungrouped while devices are visible.
    bool sees(const StoredDevice& d, const StoredDevice& e) const;
    // Access mode 1: the mapper shares an organization with the sharer, or
    // the sharer added it.
    bool admitted_by_hand(const StoredDevice& sharer, const StoredDevice& mapper) const;

    struct MapList {
        std::string text;
        bool cut = false;  // lines were left out to keep it within its byte limit
    };
    // "map:" text for d: its own services first (the sharing side resolves
    // "prc:" indexes through its own list), then every device d sees, as many
    // lines as fit in the map-list limit.
    // Offline devices last seen before `now` - retention are left out.
    MapList map_list(const DeviceEntry& d) const;
    MapList map_list(const DeviceEntry& d, std::int64_t now) const;

    // The online devices that see e, in ID order. Only the devices that can
    // see e by some rule are looked at, never every device.
    std::vector<std::string> online_watchers(const DeviceEntry& e) const;

private:
    bool same_organization(const StoredDevice& d, const StoredDevice& e) const;
    // Devices d may see by some rule (a superset, sorted, without d).
    std::vector<const DeviceEntry*> candidates_seen_by(const DeviceEntry& d) const;
    std::vector<const DeviceEntry*> candidates_seeing(const DeviceEntry& e) const;
    // Sorted by ID, each once, with `big` (already sorted) merged in; IDs
    // are compared only where `few` has entries.
    std::vector<const DeviceEntry*> merged(const std::vector<const DeviceEntry*>* big,
                                           const std::vector<std::string>& few, const DeviceEntry* except) const;

    const Directory& directory_;
    const Organizations& organizations_;
    const RelaySettings& settings_;
    const std::int64_t retention_seconds_;
};

}  // namespace tunvex::relay
