// The store's writes, done on a thread of their own with the store's own
// writer connection, so that the relay thread never waits for the disk
// while it forwards others' data:
// - queued writes (registrations, key bindings, added devices, organization
//   changes) are written as soon as they come, every one queued meanwhile
//   in the same transaction: one wait for the disk for a wave of logins.
//   Each caller learns when its write is committed or refused; one refused
//   write does not refuse the others of its batch;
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
#include <string>
#include <thread>
#include <vector>

namespace tunvex::relay {

class StoreWriter {
public:
    // Writes through `store.write_batch`, which must stay callable until the
    // writer is destroyed.
    StoreWriter(RelayStore& store, std::chrono::milliseconds last_seen_interval);
    // Writes what is pending, answers every write, then ends the thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Committed in the order queued; `done` runs on the writer's thread.
    void write(StoreWrite write, WriteDone done);
    // A time never moves a stored one back.
    void set_last_seen(const std::string& device_id, std::int64_t when);
    // Returns once everything asked for before the call is committed (or refused).
    void flush();
    // Transactions committed so far (for tests and figures).
    std::uint64_t commits() const;

private:
    struct Queued {
        StoreWrite write;
        WriteDone done;
    };

    void run();
    // Everything in one transaction; when that is refused, each write in one
    // of its own, so that only the writes the database refuses fail. The
    // times go back into the queue when they cannot be written.
    std::vector<std::exception_ptr> commit(const std::vector<Queued>& writes, LastSeenBatch& times);
    bool commit_times(const LastSeenBatch& times);
    void keep(LastSeenBatch& times);  // under mutex_

    RelayStore& store_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<Queued> queue_;
    LastSeenBatch times_;
    std::uint64_t requested_ = 0;  // flushes asked for
    std::uint64_t completed_ = 0;  // flushes done
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tunvex::relay
