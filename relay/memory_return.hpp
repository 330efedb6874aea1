// Gives memory back to the system once the relay has no connection left:
// message and stream buffers kept for reuse and what the allocator holds
// free. A relay that served thousands of devices is small again when they
// have gone.
#pragma once

#include "net/message_pool.hpp"
#include "net/stream_buffer_pool.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace tunvex::relay {

void return_idle_memory(MessagePool& pool, StreamBuffers& stream_buffers);

// Returns it once the last connection has been gone for `delay`: a closed
// connection is taken apart by its last handlers (a close may wait for its
// timeout), and what they free after a trim would stay with the allocator.
class MemoryReturn {
public:
    MemoryReturn(boost::asio::io_context::executor_type executor, MessagePool& pool, StreamBuffers& stream_buffers,
                 std::chrono::milliseconds delay);

    void last_connection_closed();
    void cancel() { timer_.cancel(); }
    // Returns done so far (for tests).
    int returns() const { return returns_; }

private:
    boost::asio::steady_timer timer_;
    MessagePool& pool_;
    StreamBuffers& stream_buffers_;
    const std::chrono::milliseconds delay_;
    int returns_ = 0;
};

}  // namespace tunvex::relay
