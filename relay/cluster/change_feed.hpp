// Follows what other nodes write to the shared store, on a thread of its
// own. Triggers on the store's tables announce every committed change on
// the channel "tunvex_changes" with a small payload naming what changed:
// "d ID" (a device or its shares), "l ID" (the devices ID added), "o ID"
// (an organization, its members or managers) and "s" (the settings). The
// feed gathers what arrived, reads those rows again through a store
// connection of its own and hands them over; the relay's thread applies
// them (RemoteChanges) and never waits for the database. After connecting,
// and again after a lost connection, it reads everything: what changed
// meanwhile is in there.
#pragma once

#include "relay/organizations.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_store.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct pg_conn;

namespace tunvex::relay::cluster {

// Rows as the store holds them now, for what the notifications named.
struct ChangedRows {
    // Every row was read: what is not in here is not stored.
    bool everything = false;
    std::vector<StoredDevice> devices;
    // The devices whose added devices were read again, and their links.
    std::set<std::string> link_owners;
    std::vector<std::pair<std::string, std::string>> links;
    // Read whole when any organization changed; `organizations_named` says which.
    std::optional<Organizations::Tables> organizations;
    std::set<std::string> organizations_named;
    std::optional<RelaySettings> settings;
};

class ChangeFeed {
public:
    using OpenStore = std::function<std::unique_ptr<RelayStore>()>;
    using Changed = std::function<void(ChangedRows)>;

    // Listens on the database at `conninfo` (the shared store); reads rows
    // through a store from `open`. `changed` runs on the feed's thread.
    ChangeFeed(std::string conninfo, OpenStore open, RelayLog& log, Changed changed);
    // Stops like stop().
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    // Ends the thread (within a fraction of a second).
    void stop();

private:
    void run();
    void follow(pg_conn* conn, RelayStore& store);
    bool pause(std::chrono::milliseconds timeout) const;

    const std::string conninfo_;
    const OpenStore open_;
    RelayLog& log_;
    const Changed changed_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: it starts once everything else is there
};

}  // namespace tunvex::relay::cluster
