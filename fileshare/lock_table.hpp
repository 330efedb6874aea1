// Class-2 WebDAV locks, held in memory for the life of one running share.
// Desktop file managers mount a share read-write (and save files) only when
// the server locks; the table only has to keep writers that do not hold a
// lock's token from changing what it covers.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::fileshare {

struct ActiveLock {
    std::string token;  // "opaquelocktoken:<uuid>"
    std::string rel;    // normalised path of the locked entry ("" for the root)
    bool exclusive = true;
    bool depth_infinity = false;
    std::string owner_text;
    std::chrono::steady_clock::time_point expires;
    std::int64_t timeout_seconds = 0;
};

class LockTable {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t default_timeout = 600;
    static constexpr std::int64_t max_timeout = 3600;
    static constexpr std::size_t max_locks = 4096;

    // A new lock on rel, or nothing when a lock that conflicts covers rel (or
    // lies below it, for a depth-infinity request) or the table is full.
    std::optional<ActiveLock> lock(std::string rel, bool exclusive, bool depth_infinity, std::string owner_text,
                                   std::int64_t timeout_seconds);
    // Extends the lock with this token when it covers rel.
    std::optional<ActiveLock> refresh(std::string_view rel, std::string_view token, std::int64_t timeout_seconds);
    // Removes the lock with this token when it covers rel.
    bool unlock(std::string_view rel, std::string_view token);
    // True when no lock covers rel (or, with `subtree`, anything below it)
    // unless its token is among the tokens of the request's If header.
    bool may_change(std::string_view rel, bool subtree, std::string_view if_header);
    // Drops the locks of rel and everything below it (after a DELETE or MOVE).
    void forget(std::string_view rel);

    std::size_t size();

private:
    void drop_expired(Clock::time_point now);
    std::mutex mutex_;
    std::vector<ActiveLock> locks_;  // few at a time; a linear search is enough
};

// Seconds from a "Timeout" header ("Second-N", "Infinite", a list): bounded.
std::int64_t lock_timeout_from(std::string_view header);

}  // namespace tunvex::fileshare
