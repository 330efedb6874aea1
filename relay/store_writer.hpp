// The store's writes that sit on the login path, done on a thread of their
// own with its own database connection, so that the relay thread never waits
// for the disk while it forwards others' data:
// - device registrations, written as soon as they come, every one queued
//   meanwhile in the same transaction (one wait for the disk for a wave of
//   first logins); each caller learns when its registration is committed;
// - last-seen times, many to a transaction at most `interval` after they
//   were set. Nothing the relay confirms to a device depends on them, so
//   losing the last second of them in a crash costs only a slightly older
//   time.
#pragma once

#include "relay/relay_store.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tunvex::relay {

class StoreWriter {
public:
    // Opens its own connection to the database at `path` (whose schema
    // exists) at the first write.
    StoreWriter(std::string path, std::chrono::milliseconds last_seen_interval);
    // Writes what is pending, answers every registration, then ends the thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Map indexes as RelayStore::save_device gives them. `done` runs on
    // the writer's thread once the transaction committed, or failed (empty).
    void save_device(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                     RelayStore::SavedShares done);
    // A time never moves a stored one back (a registration may land first).
    void set_last_seen(const std::string& device_id, std::int64_t when);
    // Returns once everything asked for before the call is committed (or failed).
    void flush();
    // Transactions committed so far (for tests and figures).
    std::uint64_t commits() const;

private:
    struct Registration {
        StoredDevice device;
        std::vector<protocol::ShareAnnouncement> shares;
        RelayStore::SavedShares done;
    };
    struct Connection;
    using Times = std::unordered_map<std::string, std::int64_t>;

    void run();
    // Everything in one transaction; the shares of each registration in
    // order. Empty when the database refused: the times are then kept.
    std::optional<std::vector<std::vector<StoredShare>>> write(std::optional<Connection>& db,
                                                               const std::vector<Registration>& registrations,
                                                               const Times& times);
    void keep(Times& times);  // under mutex_

    const std::string path_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<Registration> registrations_;
    Times times_;
    std::uint64_t requested_ = 0;  // flushes asked for
    std::uint64_t completed_ = 0;  // flushes done
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tunvex::relay
