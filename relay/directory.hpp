// Every device the relay has ever registered, with its last announced
// services and the devices it added with "dvs:". Online state lives here too;
// the connections themselves are in OnlineDevices. Lookups by ID are one hash
// probe, and the set that map lists walk holds the entries themselves: a
// list of thousands of devices compares no IDs.
#pragma once

#include "protocol/registration.hpp"
#include "relay/relay_store.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tunvex::relay {

struct DeviceEntry {
    StoredDevice stored;
    bool online = false;  // on this relay
    // Online on another node of the cluster (as its presence row says).
    bool online_elsewhere = false;
    // Its lines of a map list ("\r\n" before each), built when first asked
    // for and dropped at every change: every list that shows the device
    // copies them instead of formatting them again.
    mutable std::optional<std::string> map_lines;
};

// Entries in ID order.
struct ById {
    bool operator()(const DeviceEntry* a, const DeviceEntry* b) const { return a->stored.id < b->stored.id; }
};

class Directory {
public:
    explicit Directory(RelayStore& store);

    const DeviceEntry* find(std::string_view device_id) const;
    // Stores a registration (new device or re-announce), waiting for the
    // store, and marks it online (for callers that may wait).
    const DeviceEntry& register_device(const protocol::Registration& registration, std::int64_t now);

    // A registration that repeats what is stored (a reconnect) needs no
    // write: it marks the device online, its last-seen time written later.
    // Null when the registration changes anything.
    const DeviceEntry* reconnect(const protocol::Registration& registration, std::int64_t now);
    // Stores a changed registration without waiting; `done` runs when the
    // store committed it (on the store's thread). Memory is unchanged
    // until saved() hands it the result.
    void save(const protocol::Registration& registration, std::int64_t now, RelayStore::SavedShares done);
    // The store committed the registration with these shares. The device's
    // online state stays as it was.
    const DeviceEntry& saved(const protocol::Registration& registration, std::int64_t now,
                             std::vector<StoredShare> shares);
    void set_online(const std::string& device_id, std::int64_t now);
    void set_offline(const std::string& device_id, std::int64_t now);

    struct Service {
        const DeviceEntry* device = nullptr;
        const StoredShare* share = nullptr;
    };
    // The currently announced service with this index, if any.
    Service service(int map_index) const;

    bool added(const std::string& device_id, const std::string& other_id) const;
    // The store has committed the link (the caller wrote it).
    void add_link(const std::string& device_id, const std::string& added_id);
    // The devices this one added, and those that added it.
    std::vector<std::string> added_by(const std::string& device_id) const;
    std::vector<std::string> adders_of(const std::string& device_id) const;
    // Devices without a group ID, in ID order: with "devices visible" on,
    // each of them sees all the others. A sorted array: map lists walk it
    // whole, thousands of times a second in a login storm.
    const std::vector<const DeviceEntry*>& ungrouped() const { return ungrouped_; }

    // What another relay wrote to the shared store. Fits `device` to the
    // limits; true when the directory holds it so already (taking its
    // last-seen time when newer): nothing a map list shows changed.
    bool up_to_date(StoredDevice& device);
    // Puts the device as stored now (after up_to_date) in the directory;
    // its online state stays.
    void refresh(StoredDevice device);
    // False when the device was already so (or is unknown).
    bool set_online_elsewhere(const std::string& device_id, bool online);
    // Replaces the added devices of `owners` (of every device when null) by
    // those in `links`; returns the devices whose added devices changed.
    std::vector<std::string> reload_links(const std::set<std::string>* owners,
                                          const std::vector<std::pair<std::string, std::string>>& links);

    // Ordered by device id, so map lists come out in a stable order.
    const std::map<std::string, DeviceEntry>& devices() const { return devices_; }
    // Stored devices that announced more than a registration may now hold,
    // cut down to the limits when they were loaded.
    std::size_t fitted_at_load() const { return fitted_at_load_; }

private:
    DeviceEntry& entry_for(const std::string& device_id);
    void index_services(const DeviceEntry& entry);
    void index_group(const DeviceEntry& entry, bool add);
    // Puts `device` in the entry, its indexes following.
    void replace(DeviceEntry& entry, StoredDevice device);

    RelayStore& store_;
    // Entries never move: the indexes below point at them.
    std::map<std::string, DeviceEntry> devices_;
    std::unordered_map<std::string_view, DeviceEntry*> by_id_;  // keys are the entries' own IDs
    std::unordered_map<int, const DeviceEntry*> index_owner_;
    std::set<std::pair<std::string, std::string>> links_;     // (device, added)
    std::set<std::pair<std::string, std::string>> adders_;    // (added, device)
    std::vector<const DeviceEntry*> ungrouped_;  // sorted ById
    std::size_t fitted_at_load_ = 0;
};

// [a-z0-9], 1 to 64 characters: the form of device and organization IDs.
bool is_valid_id(std::string_view id);

}  // namespace tunvex::relay
