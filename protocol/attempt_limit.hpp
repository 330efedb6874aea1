// At most `limit` tries per key within a sliding window: what the relay
// (admin passwords) and a sharing engine (access passwords) use against
// guessing. A refused try is not counted and not checked: the caller
// answers it as wrong. Memory stays bounded: keys whose tries have all left
// the window are dropped once the table grows. Pure logic, time injected.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <iterator>
#include <unordered_map>

namespace tunvex::protocol {

template <class Key, class Hash = std::hash<Key>>
class AttemptLimit {
public:
    using clock = std::chrono::steady_clock;

    AttemptLimit(int limit, clock::duration window) : limit_(static_cast<std::size_t>(std::max(limit, 1))), window_(window) {}

    // Whether one more try fits now (recorded when it does).
    bool try_once(const Key& key, clock::time_point now)
    {
        if (!may_try(key, now))
            return false;
        record(key, now);
        return true;
    }

    // The same in two steps, for a try that must fit two limits at once.
    bool may_try(const Key& key, clock::time_point now)
    {
        const auto it = tries_.find(key);
        if (it == tries_.end())
            return true;
        forget_old(it->second, now);
        return it->second.size() < limit_;
    }
    void record(const Key& key, clock::time_point now)
    {
        if (tries_.size() >= prune_at_)
            prune(now);
        tries_[key].push_back(now);
    }

    std::size_t tracked() const { return tries_.size(); }

private:
    void forget_old(std::deque<clock::time_point>& tries, clock::time_point now) const
    {
        while (!tries.empty() && now - tries.front() >= window_)
            tries.pop_front();
    }

    void prune(clock::time_point now)
    {
        for (auto it = tries_.begin(); it != tries_.end();) {
            forget_old(it->second, now);
            it = it->second.empty() ? tries_.erase(it) : std::next(it);
        }
        prune_at_ = std::max<std::size_t>(min_prune_at, 2 * tries_.size());
    }

    static constexpr std::size_t min_prune_at = 1024;
    std::size_t limit_;
    clock::duration window_;
    std::unordered_map<Key, std::deque<clock::time_point>, Hash> tries_;
    std::size_t prune_at_ = min_prune_at;
};

}  // namespace tunvex::protocol
