// Decides when buffered output goes to the sockets. Output waits while the
// relay is still moving data (reading input it already has, or handing
// queued messages to socket buffers) and goes out once a full pass of the
// event loop moved nothing, when a connection is about to wait for the
// network, or when a buffer is full: one send then carries many frames
// instead of one each.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <vector>

namespace tunvex::relay {

class BufferedSocket;

class FlushGroup {
public:
    explicit FlushGroup(boost::asio::io_context::executor_type executor);

    // A read handed data to the WebSocket layer, or a write gave some to a
    // socket's buffer: more output may follow within this pass.
    void note_progress() { ++progress_; }

    void mark_dirty(BufferedSocket& socket);
    void forget(BufferedSocket& socket);
    void flush_all();

private:
    void schedule();
    void on_pass();

    boost::asio::io_context::executor_type executor_;
    std::uint64_t progress_ = 0;
    std::uint64_t progress_seen_ = 0;
    bool scheduled_ = false;
    std::vector<BufferedSocket*> dirty_;
    std::vector<BufferedSocket*> flushing_;
};

}  // namespace tunvex::relay
