/*
 * Keeps WebDAV locks in a mutex-guarded vector and answers every question by a linear scan. Each
 * public call takes the mutex and drops expired locks first, except forget, which removes by path
 * alone. Coverage is path-prefix based: a lock covers its own rel and, when depth-infinity, every
 * rel below it at a '/' boundary. lock, refresh and unlock match on rel. may_change looks up
 * tokens in the If header by plain substring search. lock_timeout_from turns a Timeout header into
 * seconds clamped to 1..max_timeout.
 */
#include "fileshare/lock_table.hpp"

#include <algorithm>
#include <random>

namespace tunvex::fileshare {

namespace {

// a covers b: the same entry, or b below a when a reaches down.
bool covers(const ActiveLock& a, std::string_view rel)
{
    if (a.rel == rel)
        return true;
    if (!a.depth_infinity)
        return false;
    if (a.rel.empty())
        return true;
    // The '/' check keeps "docs" from covering "docsx" while covering "docs/x"; a depth-infinity
    // lock on the root ("") covers everything.
    return rel.size() > a.rel.size() && rel.substr(0, a.rel.size()) == a.rel && rel[a.rel.size()] == '/';
}

bool below(std::string_view rel, std::string_view inner)
{
    // An empty rel counts everything as below it, even another empty rel, so forget("") clears the
    // whole table.
    if (rel.empty())
        return true;
    return inner.size() > rel.size() && inner.substr(0, rel.size()) == rel && inner[rel.size()] == '/';
}

std::string new_token()
{
    // Each thread keeps its own generator, seeded once from random_device, so token creation
    // shares no generator state across threads.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string t = "opaquelocktoken:";
    const std::uint64_t a = rng(), b = rng();
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            t += '-';
        const std::uint64_t word = i < 16 ? a : b;
        // Dashes before digits 8, 12, 16 and 20 give the 8-4-4-4-12 layout. The first 16 digits
        // take 4-bit groups of a from the low end, and the last 16 take them from b.
        t += hex[(word >> ((i % 16) * 4)) & 15];
    }
    return t;
}

}  // namespace

std::int64_t lock_timeout_from(std::string_view header)
{
    // The first understood value of the list counts.
    while (!header.empty()) {
        const auto comma = header.find(',');
        auto item = header.substr(0, comma);
        // A missing comma consumes the rest, so the last item ends the loop.
        header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item.starts_with("Infinite"))
            return LockTable::max_timeout;
        if (item.starts_with("Second-")) {
            item.remove_prefix(7);
            std::int64_t v = 0;
            std::size_t digits = 0;
            for (const char c : item) {
                if (c < '0' || c > '9')
                    break;
                // Capping at every step keeps v from overflowing on long digit runs, e.g.
                // "Second-99999999999999999999" yields 3600.
                v = std::min<std::int64_t>(v * 10 + (c - '0'), LockTable::max_timeout);
                ++digits;
            }
            if (digits)
                return std::clamp<std::int64_t>(v, 1, LockTable::max_timeout);
        }
    }
    return LockTable::default_timeout;
}

void LockTable::drop_expired(Clock::time_point now)
{
    std::erase_if(locks_, [&](const ActiveLock& l) { return l.expires <= now; });
}

std::optional<ActiveLock> LockTable::lock(std::string rel, bool exclusive, bool depth_infinity,
                                          std::string owner_text, std::int64_t timeout_seconds)
{
    std::lock_guard guard(mutex_);
    const auto now = Clock::now();
    drop_expired(now);
    // The limit is checked after expired locks are dropped, so a full table can accept again once
    // locks time out.
    if (locks_.size() >= max_locks)
        return std::nullopt;
    for (const auto& l : locks_) {
        // An existing lock conflicts when it covers rel, or when this depth-infinity request would
        // reach down over it. It blocks only if either lock is exclusive, so two shared locks on
        // the same entry coexist.
        const bool overlaps = covers(l, rel) || (depth_infinity && below(rel, l.rel));
        if (overlaps && (l.exclusive || exclusive))
            return std::nullopt;
    }
    ActiveLock l;
    l.token = new_token();
    l.rel = std::move(rel);
    l.exclusive = exclusive;
    l.depth_infinity = depth_infinity;
    l.owner_text = std::move(owner_text);
    l.timeout_seconds = timeout_seconds;
    l.expires = now + std::chrono::seconds(timeout_seconds);
    locks_.push_back(l);
    return l;
}

std::optional<ActiveLock> LockTable::refresh(std::string_view rel, std::string_view token,
                                             std::int64_t timeout_seconds)
{
    std::lock_guard guard(mutex_);
    const auto now = Clock::now();
    drop_expired(now);
    for (auto& l : locks_) {
        // covers lets a refresh name either the locked entry itself or any entry below a
        // depth-infinity lock, as long as the token matches.
        if (l.token == token && covers(l, rel)) {
            l.timeout_seconds = timeout_seconds;
            l.expires = now + std::chrono::seconds(timeout_seconds);
            return l;
        }
    }
    return std::nullopt;
}

bool LockTable::unlock(std::string_view rel, std::string_view token)
{
    std::lock_guard guard(mutex_);
    drop_expired(Clock::now());
    return std::erase_if(locks_, [&](const ActiveLock& l) { return l.token == token && covers(l, rel); }) > 0;
}

bool LockTable::may_change(std::string_view rel, bool subtree, std::string_view if_header)
{
    std::lock_guard guard(mutex_);
    drop_expired(Clock::now());
    for (const auto& l : locks_) {
        // A single lock without its "<token>" in the If header is enough to refuse. With subtree
        // set, locks on entries below rel count too, e.g. a DELETE of a folder whose file is
        // locked.
        const bool affected = covers(l, rel) || (subtree && below(rel, l.rel));
        if (affected && if_header.find("<" + l.token + ">") == std::string_view::npos)
            return false;
    }
    return true;
}

void LockTable::forget(std::string_view rel)
{
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [&](const ActiveLock& l) { return l.rel == rel || below(rel, l.rel); });
}

std::size_t LockTable::size()
{
    std::lock_guard guard(mutex_);
    drop_expired(Clock::now());
    return locks_.size();
}

}  // namespace tunvex::fileshare
