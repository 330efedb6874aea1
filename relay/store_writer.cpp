/*
 * Runs one background thread that drains queued writes and pending last-seen times into store
 * transactions. Callers append under mutex_ and notify wake_; run takes everything pending at
 * once, commits outside the lock, calls each done, then sets completed_ to the flush ticket it
 * served and notifies written_. Last-seen times merge per device keeping the largest, both when
 * set and when a failed commit puts them back. The destructor sets stopping_, so the loop makes
 * one last pass and returns.
 */
#include "relay/store_writer.hpp"

#include "relay/store_error.hpp"

namespace tunvex::relay {

StoreWriter::StoreWriter(RelayStore& store, std::chrono::milliseconds last_seen_interval)
    : store_(store), interval_(last_seen_interval), thread_([this] { run(); })
{
}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StoreWriter::write(StoreWrite write, WriteDone done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(write), std::move(done)});
    }
    wake_.notify_all();
}

void StoreWriter::set_last_seen(const std::string& device_id, std::int64_t when)
{
    std::lock_guard lock(mutex_);
    auto [it, added] = times_.try_emplace(device_id, when);
    if (!added && it->second < when)
        it->second = when;
}

void StoreWriter::flush()
{
    std::unique_lock lock(mutex_);
    // If requested_ was 3, this flush waits for ticket 4, which only a pass that reads requested_
    // after this increment can complete.
    const auto ticket = ++requested_;
    wake_.notify_all();
    written_.wait(lock, [&] { return completed_ >= ticket || stopping_; });
}

std::uint64_t StoreWriter::commits() const
{
    std::lock_guard lock(mutex_);
    return commits_;
}

void StoreWriter::keep(LastSeenBatch& times)
{
    // Newer times set meanwhile win.
    for (auto& [id, when] : times) {
        auto [it, added] = times_.try_emplace(id, when);
        if (!added && it->second < when)
            it->second = when;
    }
}

bool StoreWriter::commit_times(const LastSeenBatch& times)
{
    try {
        store_.write_batch([&](StoreWrites& w) { w.save_last_seen(times); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::exception_ptr> StoreWriter::commit(const std::vector<Queued>& writes, LastSeenBatch& times)
{
    // A null entry means that write was committed; only failed writes get an exception.
    std::vector<std::exception_ptr> refused(writes.size());
    try {
        store_.write_batch([&](StoreWrites& w) {
            for (const auto& q : writes)
                q.write(w);
            // After the writes: a time set since a registration is never older.
            if (!times.empty())
                w.save_last_seen(times);
        });
        std::lock_guard lock(mutex_);
        ++commits_;
        return refused;
    } catch (const std::exception&) {
        // Only times were in the failed batch: they go back to times_ and there is nothing to
        // answer.
        if (writes.empty()) {
            std::lock_guard lock(mutex_);
            keep(times);
            return refused;
        }
    }
    // Nothing of the batch was kept: one at a time, in order.
    std::uint64_t committed = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            store_.write_batch(writes[i].write);
            ++committed;
        } catch (const std::exception&) {
            refused[i] = std::current_exception();
        }
    }
    // After the writes, the times get a transaction of their own; commits_ counts only
    // transactions that succeeded.
    const bool times_written = times.empty() || commit_times(times);
    std::lock_guard lock(mutex_);
    commits_ += committed + (times.empty() || !times_written ? 0 : 1);
    if (!times_written)
        keep(times);
    return refused;
}

void StoreWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // wait_for also wakes after interval_, which is what bounds how long a set time waits.
        wake_.wait_for(lock, interval_, [&] { return stopping_ || requested_ > completed_ || !queue_.empty(); });
        // Captured before unlocking, so a flush asked during this pass gets a higher ticket and
        // waits for the next pass.
        const auto serving = requested_;
        const bool last = stopping_;
        // The moved-from containers are cleared so callers append to empty ones.
        auto writes = std::move(queue_);
        queue_.clear();
        auto times = std::move(times_);
        times_.clear();
        if (!writes.empty() || !times.empty()) {
            lock.unlock();
            const auto refused = commit(writes, times);
            // Answered outside the lock: an answer may queue the next write.
            for (std::size_t i = 0; i < writes.size(); ++i)
                writes[i].done(refused[i]);
            lock.lock();
        }
        // A refused write still answers flush(): the times stay pending.
        completed_ = serving;
        written_.notify_all();
        // The pass that saw stopping_ has just written everything, so the thread can end.
        if (last)
            return;
    }
}

}  // namespace tunvex::relay
