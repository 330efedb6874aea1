// The output queue of a connection: what waits to be written, in order,
// with the bytes each item holds and the queue's named watermarks. The
// engine's relay link, the relay's device connections and the engine's
// local sockets all queue through it.
//
// Watermarks, with hysteresis: reaching `high` reports once (stop feeding
// this queue), falling below `low` after that reports once (feed it
// again), and passing `overflow` reports once per pass (the peer is beyond
// saving). The level is the queue's bytes plus what the owner says is
// still unsent outside it (bytes already handed to its stream), so one
// connection has one level whichever way its bytes went.
#pragma once

#include "net/ring_queue.hpp"

#include <cassert>
#include <cstddef>
#include <functional>
#include <utility>

namespace tunvex {

struct Watermarks {
    std::size_t low = 0;
    std::size_t high = 0;
    std::size_t overflow = 0;  // 0: no overflow limit
};

template <class Item>
class OutputQueue {
public:
    explicit OutputQueue(Watermarks marks) : marks_(marks) { assert(marks.low <= marks.high); }

    // Called from inside push/pop/update; they may not touch this queue's items.
    void on_high(std::function<void()> f) { on_high_ = std::move(f); }
    void on_low(std::function<void()> f) { on_low_ = std::move(f); }
    void on_overflow(std::function<void()> f) { on_overflow_ = std::move(f); }

    const Watermarks& marks() const { return marks_; }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    // Bytes of the queued items.
    std::size_t bytes() const { return bytes_; }
    // Between reaching high and falling below low.
    bool above_high() const { return above_high_; }

    Item& front() { return items_.front().item; }
    Item& at(std::size_t i) { return items_.at(i).item; }
    Item& back() { return items_.back().item; }
    std::size_t front_bytes() { return items_.front().bytes; }

    void push(Item item, std::size_t bytes, std::size_t outside = 0)
    {
        items_.push_back({std::move(item), bytes});
        bytes_ += bytes;
        update(outside);
    }

    // The last item took `bytes` more.
    void grow_back(std::size_t bytes, std::size_t outside = 0)
    {
        items_.back().bytes += bytes;
        bytes_ += bytes;
        update(outside);
    }

    void pop(std::size_t outside = 0)
    {
        bytes_ -= items_.front().bytes;
        items_.pop_front();
        update(outside);
    }

    // Drops every item without reports: the connection is gone.
    void clear()
    {
        items_.clear();
        bytes_ = 0;
        above_high_ = false;
        overflowed_ = false;
    }

    // Checks the watermarks against the queue's bytes plus `outside`.
    void update(std::size_t outside = 0)
    {
        const std::size_t level = bytes_ + outside;
        if (marks_.overflow > 0) {
            const bool over = level > marks_.overflow;
            if (over && !overflowed_) {
                overflowed_ = true;
                if (on_overflow_)
                    on_overflow_();
            } else if (!over) {
                overflowed_ = false;
            }
        }
        if (!above_high_ && level >= marks_.high) {
            above_high_ = true;
            if (on_high_)
                on_high_();
        } else if (above_high_ && level < marks_.low) {
            above_high_ = false;
            if (on_low_)
                on_low_();
        }
    }

private:
    struct Slot {
        Item item{};
        std::size_t bytes = 0;
    };

    Watermarks marks_;
    RingQueue<Slot> items_;
    std::size_t bytes_ = 0;
    bool above_high_ = false;
    bool overflowed_ = false;
    std::function<void()> on_high_;
    std::function<void()> on_low_;
    std::function<void()> on_overflow_;
};

}  // namespace tunvex
