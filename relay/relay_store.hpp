// What the relay keeps across restarts. The relay holds a working copy in
// memory; every change goes through here first and is committed before the
// relay acts on it.
#pragma once

#include "protocol/registration.hpp"
#include "relay/relay_settings.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tunvex::relay {

struct StoredShare {
    protocol::ShareAnnouncement share;
    int map_index = 0;

    bool operator==(const StoredShare&) const = default;
};

struct StoredDevice {
    std::string id;
    std::string name;
    std::string group_id;
    int access_mode = 0;
    int ping_interval = 5;
    std::int64_t last_seen = 0;  // seconds since 1970
    std::vector<StoredShare> shares;  // the last announced shares, in announcement order
};

struct StoredOrganization {
    std::string id;
    std::string name;
    std::string description;
    bool join_password = false;
    int member_limit = 1;
    std::string admin_hash;  // crypto_pwhash string; empty: nobody can claim management by password

    bool operator==(const StoredOrganization&) const = default;
};

enum MemberStatus : int { waiting = 0, joined = 1, refused = 2, banned = 3 };

struct StoredMember {
    std::string org_id;
    std::string device_id;
    int status = waiting;
};

struct StoredManager {
    std::string org_id;
    std::string device_id;
};

// Limits against password guessing and connection floods.
struct GuardLimits {
    // Admin-password tries per device and per source address ...
    int attempts = 5;
    // ... within this many seconds; further tries are refused unchecked.
    int attempt_window = 60;
    // New connections per second and source address, and the burst allowed.
    double connect_rate = 20.0;
    int connect_burst = 100;

    bool operator==(const GuardLimits&) const = default;
};

// How much the relay holds for its devices.
struct CapacityLimits {
    // Concurrent sessions one mapping device may open; a gateway device
    // that serves many users needs tens of thousands.
    int sessions_per_device = 65536;
    // Offline devices not seen for longer are left out of map lists (their
    // map indexes stay reserved).
    int map_retention_days = 30;

    bool operator==(const CapacityLimits&) const = default;
};

// Device ID → the newest last-seen time set for it.
using LastSeenBatch = std::unordered_map<std::string, std::int64_t>;

// The writes the store takes, as one database transaction holds them. Each
// backend implements them once, on the connection of its writer's thread;
// every write throws StoreError when the database refuses it.
class StoreWrites {
public:
    virtual void save_settings(const RelaySettings& settings) = 0;
    // Map indexes come from the (device, port, host) triple: the same triple
    // keeps its index for ever, a new one gets the next. Returns the shares
    // with their indexes.
    virtual std::vector<StoredShare> save_device(const StoredDevice& device,
                                                 const std::vector<protocol::ShareAnnouncement>& shares) = 0;
    // Never moves a stored time back (a registration may land first).
    virtual void save_last_seen(const LastSeenBatch& times) = 0;
    virtual void add_device_link(const std::string& device_id, const std::string& added_id) = 0;
    virtual void save_organization(const StoredOrganization& organization) = 0;
    // Makes the device a member of org with status, dropping its other
    // memberships except bans.
    virtual void join(const std::string& org_id, const std::string& device_id, int status) = 0;
    virtual void set_member_status(const std::string& org_id, const std::string& device_id, int status) = 0;
    virtual void remove_member(const std::string& org_id, const std::string& device_id) = 0;
    virtual void add_manager(const std::string& org_id, const std::string& device_id) = 0;
    // Refused when the ID has a key already: one binding per ID.
    virtual void bind_device_key(const std::string& device_id, const std::string& public_key) = 0;
    // False when the ID had no key.
    virtual bool forget_device_key(const std::string& device_id) = 0;

protected:
    ~StoreWrites() = default;
};

// One queued write, applied inside the transaction of its batch. A refused
// batch is tried again one write at a time, so a write may run more than
// once: it assigns its results rather than adding to them.
using StoreWrite = std::function<void(StoreWrites&)>;
// Null when the write committed, else what refused it.
using WriteDone = std::function<void(std::exception_ptr refused)>;

class RelayStore {
public:
    virtual ~RelayStore() = default;

    virtual RelaySettings settings() = 0;
    virtual std::vector<StoredDevice> devices() = 0;
    // Pairs (device, device it added with "dvs:").
    virtual std::vector<std::pair<std::string, std::string>> device_links() = 0;
    virtual std::vector<StoredOrganization> organizations() = 0;
    // In the order they were first stored.
    virtual std::vector<StoredMember> members() = 0;
    virtual std::vector<StoredManager> managers() = 0;

    // Every write goes through the store's writer: one thread with its own
    // connection that commits what was queued meanwhile in one transaction,
    // in the order it was queued. `done` runs on that thread once the write
    // committed or was refused, possibly before this returns.
    virtual void write_later(StoreWrite write, WriteDone done) = 0;
    // The writer's side: runs `writes` in one transaction on the writer's
    // own connection (opened at first use); throws StoreError, keeping
    // nothing, when the database refuses. Called on the writer's thread only.
    virtual void write_batch(const StoreWrite& writes) = 0;
    // Queued and written with the next batch, at most the writer's interval
    // later; checkpoint() writes what is pending.
    virtual void set_last_seen(const std::string& device_id, std::int64_t when) = 0;

    // Queues the write and waits for it; throws what refused it.
    void write_now(const StoreWrite& write);
    // The shares with their indexes once the write is committed; nothing
    // when the store refused it.
    using SavedShares = std::function<void(std::optional<std::vector<StoredShare>>)>;
    // save_device without waiting; `done` runs on the writer's thread.
    void save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares, SavedShares done);

    // Each waits for its write, as write_now.
    void save_settings(const RelaySettings& settings);
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares);
    void add_device_link(const std::string& device_id, const std::string& added_id);
    void save_organization(const StoredOrganization& organization);
    void join(const std::string& org_id, const std::string& device_id, int status);
    void set_member_status(const std::string& org_id, const std::string& device_id, int status);
    void remove_member(const std::string& org_id, const std::string& device_id);
    void add_manager(const std::string& org_id, const std::string& device_id);
    void bind_device_key(const std::string& device_id, const std::string& public_key);
    bool forget_device_key(const std::string& device_id);

    // Read at start-up; edited in the "limits" table while the relay is stopped.
    virtual GuardLimits guard_limits() = 0;
    virtual CapacityLimits capacity_limits() = 0;

    // The public key bound to a device ID (hex), if any.
    virtual std::optional<std::string> device_key(const std::string& device_id) = 0;

    // Moves everything committed into the main database file (at shutdown).
    virtual void checkpoint() = 0;

    // Reads for a relay that follows what other relays write to a shared
    // store. These defaults read everything and pick; a shared store
    // answers them with one query each.
    // The devices among `ids` that are stored, in ID order.
    virtual std::vector<StoredDevice> devices_by_id(const std::vector<std::string>& ids);
    // The pairs (device, added) of devices among `ids`.
    virtual std::vector<std::pair<std::string, std::string>> device_links_of(const std::vector<std::string>& ids);
};

}  // namespace tunvex::relay
