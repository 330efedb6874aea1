// Every device the relay has ever registered, with its last announced
// services and the devices it added with "dvs:". Online state lives here too;
// the connections themselves are in OnlineDevices.
#pragma once

#include "protocol/registration.hpp"
#include "relay/relay_store.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tunvex::relay {

struct DeviceEntry {
    StoredDevice stored;
    bool online = false;
    // Its lines of a map list ("\r\n" before each), built when first asked
    // for and dropped at every change: every list that shows the device
    // copies them instead of formatting them again.
    mutable std::optional<std::string> map_lines;
};

class Directory {
public:
    explicit Directory(RelayStore& store);

    const DeviceEntry* find(const std::string& device_id) const;
    // Stores a registration (new device or re-announce) and marks it online.
    // One that repeats what is stored (a reconnect) only updates the
    // last-seen time, which the store may write later.
    const DeviceEntry& register_device(const protocol::Registration& registration, std::int64_t now);
    void set_offline(const std::string& device_id, std::int64_t now);

    struct Service {
        const DeviceEntry* device = nullptr;
        const StoredShare* share = nullptr;
    };
    // The currently announced service with this index, if any.
    Service service(int map_index) const;

    bool added(const std::string& device_id, const std::string& other_id) const;
    void add_link(const std::string& device_id, const std::string& added_id);
    // The devices this one added, and those that added it.
    std::vector<std::string> added_by(const std::string& device_id) const;
    std::vector<std::string> adders_of(const std::string& device_id) const;
    // Devices without a group ID, in ID order: with "devices visible" on,
    // each of them sees all the others.
    const std::set<std::string>& ungrouped() const { return ungrouped_; }

    // Ordered by device id, so map lists come out in a stable order.
    const std::map<std::string, DeviceEntry>& devices() const { return devices_; }
    // Stored devices that announced more than a registration may now hold,
    // cut down to the limits when they were loaded.
    std::size_t fitted_at_load() const { return fitted_at_load_; }

private:
    void index_services(const DeviceEntry& entry);
    void index_group(const StoredDevice& device, bool add);

    RelayStore& store_;
    std::map<std::string, DeviceEntry> devices_;
    std::unordered_map<int, std::string> index_owner_;
    std::set<std::pair<std::string, std::string>> links_;     // (device, added)
    std::set<std::pair<std::string, std::string>> adders_;    // (added, device)
    std::set<std::string> ungrouped_;
    std::size_t fitted_at_load_ = 0;
};

// [a-z0-9], 1 to 64 characters: the form of device and organization IDs.
bool is_valid_id(std::string_view id);

}  // namespace tunvex::relay
