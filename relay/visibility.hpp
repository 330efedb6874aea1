// Who sees whom, and the map list a device gets.
#pragma once

#include "relay/directory.hpp"
#include "relay/organizations.hpp"
#include "relay/relay_settings.hpp"

#include <string>

namespace tunvex::relay {

class Visibility {
public:
    Visibility(const Directory& directory, const Organizations& organizations, const RelaySettings& settings);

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
    MapList map_list(const DeviceEntry& d) const;

private:
    bool same_organization(const StoredDevice& d, const StoredDevice& e) const;

    const Directory& directory_;
    const Organizations& organizations_;
    const RelaySettings& settings_;
};

}  // namespace tunvex::relay
