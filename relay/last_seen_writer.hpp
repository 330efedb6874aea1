// Last-seen times, written on a thread of their own and many to a
// transaction. They change at every login and logout; waiting for the disk
// there would stall every session the relay forwards. Nothing the relay
// confirms to a device depends on them, so losing the last second of them
// in a crash costs nothing but a slightly older time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace tunvex::relay {

// Device ID → the newest last-seen time set for it.
using LastSeenBatch = std::unordered_map<std::string, std::int64_t>;

class LastSeenWriter {
public:
    // Commits one batch in one transaction, never moving a stored time back;
    // false when the database refused (the batch is then kept for the next
    // round). Called on the writer's thread only, so it may keep a
    // connection of its own.
    using WriteBatch = std::function<bool(const LastSeenBatch&)>;

    // Writes what was set at most `interval` after it was set.
    LastSeenWriter(WriteBatch write, std::chrono::milliseconds interval);
    // Writes what is pending, then ends the thread.
    ~LastSeenWriter();
    LastSeenWriter(const LastSeenWriter&) = delete;
    LastSeenWriter& operator=(const LastSeenWriter&) = delete;

    // A time never moves a stored one back (a login's write may land first).
    void set(const std::string& device_id, std::int64_t when);
    // Returns once everything set before the call is committed (or refused).
    void flush();
    // Transactions committed so far (for tests and figures).
    std::uint64_t commits() const;

private:
    void run();

    const WriteBatch write_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    LastSeenBatch pending_;
    std::uint64_t requested_ = 0;  // flushes asked for
    std::uint64_t completed_ = 0;  // flushes done
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tunvex::relay
