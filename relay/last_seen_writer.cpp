/*
 * Keeps last-seen times in one map under one mutex, and a single background thread drains that
 * map. run() wakes after each interval, when flush() raises requested_, or when stopping. It swaps
 * the map out, calls write_ with the lock released, and on refusal merges the batch back. flush()
 * takes a ticket and waits until completed_ reaches it. The destructor sets stopping_, so the
 * thread does one last round and exits.
 */
#include "relay/last_seen_writer.hpp"

namespace tunvex::relay {

LastSeenWriter::LastSeenWriter(WriteBatch write, std::chrono::milliseconds interval)
    : write_(std::move(write)), interval_(interval), thread_([this] { run(); })
{
}

LastSeenWriter::~LastSeenWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LastSeenWriter::set(const std::string& device_id, std::int64_t when)
{
    std::lock_guard lock(mutex_);
    auto [it, added] = pending_.try_emplace(device_id, when);
    // The larger time wins: set("a", 5) then set("a", 3) leaves 5.
    if (!added && it->second < when)
        it->second = when;
}

void LastSeenWriter::flush()
{
    std::unique_lock lock(mutex_);
    const auto ticket = ++requested_;
    wake_.notify_all();
    written_.wait(lock, [&] { return completed_ >= ticket || stopping_; });
}

std::uint64_t LastSeenWriter::commits() const
{
    std::lock_guard lock(mutex_);
    return commits_;
}

void LastSeenWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval_, [&] { return stopping_ || requested_ > completed_; });
        // Read before unlocking: flushes requested while the write runs get served by the next
        // round, not marked done by this one.
        const auto serving = requested_;
        const bool last = stopping_;
        auto batch = std::move(pending_);
        // The moved-from map is in an unspecified state; clear() makes it empty before new times
        // arrive.
        pending_.clear();
        bool ok = true;
        if (!batch.empty()) {
            lock.unlock();
            ok = write_(batch);
            lock.lock();
            if (ok) {
                ++commits_;
            } else {
                // Keep them for the next round; newer times set meanwhile win.
                for (auto& [id, when] : batch) {
                    auto [it, added] = pending_.try_emplace(id, when);
                    if (!added && it->second < when)
                        it->second = when;
                }
            }
        }
        // A refused write still answers flush(): the times stay pending.
        completed_ = serving;
        written_.notify_all();
        if (last)
            return;
    }
}

}  // namespace tunvex::relay
