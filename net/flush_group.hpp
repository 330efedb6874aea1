// Decides when the buffered output of many streams goes to their sockets,
// for a process that moves data between its connections (the relay): output
// waits while data is still moving (input already received being handed on,
// or output being taken), and goes out once a pass of the event loop moved
// nothing, when any stream is about to wait for the network, or when a
// buffer is full. One send then carries many frames instead of one each.
#pragma once

#include "net/asio_types.hpp"

#include <cstdint>
#include <vector>

namespace tunvex {

class BufferedStream;

class FlushGroup {
public:
    // Passes output may wait while data keeps moving: bounds the delay a
    // quiet connection's frames see while others are busy.
    static constexpr int max_deferred_passes = 16;

    explicit FlushGroup(IoExecutor executor);
    FlushGroup(const FlushGroup&) = delete;
    FlushGroup& operator=(const FlushGroup&) = delete;

    void note_progress() { ++progress_; }

    void mark_dirty(BufferedStream& stream);
    void forget(BufferedStream& stream);
    void flush_all();

private:
    void schedule();
    void on_pass();

    IoExecutor executor_;
    std::uint64_t progress_ = 0;
    std::uint64_t progress_seen_ = 0;
    bool scheduled_ = false;
    int deferred_passes_ = 0;
    std::vector<BufferedStream*> dirty_;
    std::vector<BufferedStream*> flushing_;
};

}  // namespace tunvex
