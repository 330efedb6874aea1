// Decides when the buffered output of many streams goes to their sockets,
// for a process that moves data between its connections (the relay): output
// waits while data is still moving (input already received being handed on,
// or output being taken), and goes out once a pass of the event loop moved
// nothing, when any stream is about to wait for the network, or when a
// buffer is full. One send then carries many frames instead of one each.
// Its streams, all of one thread, also share one pool of stream buffers.
#pragma once

#include "net/asio_types.hpp"
#include "net/stream_buffer_pool.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tunvex {

class BufferedStream;

class FlushGroup {
public:
    // Passes output may wait while data keeps moving: bounds the delay a
    // quiet connection's frames see while others are busy.
    static constexpr int max_deferred_passes = 16;
    // Spare stream buffers kept for reuse; more are freed.
    static constexpr std::size_t spare_input_buffers = 8;
    static constexpr std::size_t spare_output_buffers = 8;

    explicit FlushGroup(IoExecutor executor);
    FlushGroup(const FlushGroup&) = delete;
    FlushGroup& operator=(const FlushGroup&) = delete;

    void note_progress() { ++progress_; }

    void mark_dirty(BufferedStream& stream);
    void forget(BufferedStream& stream);
    void flush_all();
    const std::shared_ptr<StreamBuffers>& buffers() const { return buffers_; }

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
    std::shared_ptr<StreamBuffers> buffers_ =
        std::make_shared<StreamBuffers>(spare_input_buffers, spare_output_buffers);
};

}  // namespace tunvex
