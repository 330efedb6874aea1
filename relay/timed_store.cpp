/*
 * Wraps the inner store's write_later so the time from queueing until the inner store calls back,
 * committed or refused, is recorded before the caller's done runs.
 */
#include "relay/timed_store.hpp"

#include <chrono>

namespace tunvex::relay {

void TimedStore::write_later(StoreWrite write, WriteDone done)
{
    const auto start = std::chrono::steady_clock::now();
    // The start time and done are captured by value; the lambda uses this, so the TimedStore must
    // outlive the pending write.
    inner_.write_later(std::move(write), [this, start, done = std::move(done)](std::exception_ptr refused) {
        latency_.record(std::chrono::steady_clock::now() - start);
        done(refused);
    });
}

}  // namespace tunvex::relay
