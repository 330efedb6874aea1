// Last-seen times, written on a thread of their own and many to a
// transaction. They change at every login and logout; waiting for the disk
// there would stall every session the relay forwards. Nothing the relay
// confirms to a device depends on them, so losing the last second of them
// in a crash costs nothing but a slightly older time.
#pragma once

#include "relay/sqlite_database.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace tunvex::relay {

class LastSeenWriter {
public:
    // Opens its own connection to the database at `path` (whose schema
    // exists) and writes what was set at most `interval` after it was set.
    LastSeenWriter(std::string path, std::chrono::milliseconds interval);
    // Writes what is pending, then ends the thread.
    ~LastSeenWriter();
    LastSeenWriter(const LastSeenWriter&) = delete;
    LastSeenWriter& operator=(const LastSeenWriter&) = delete;

    // A time never moves a stored one back (a login's write may land first).
    void set(const std::string& device_id, std::int64_t when);
    // Returns once everything set before the call is committed.
    void flush();
    // Transactions committed so far (for tests and figures).
    std::uint64_t commits() const;

private:
    void run();
    // False when the database refused; `batch` is then kept for the next try.
    bool write(std::optional<SqliteDatabase>& db, std::unordered_map<std::string, std::int64_t>& batch);

    const std::string path_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::unordered_map<std::string, std::int64_t> pending_;
    std::uint64_t requested_ = 0;  // flushes asked for
    std::uint64_t completed_ = 0;  // flushes done
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tunvex::relay
