// Decides when buffered output goes to the sockets. Output waits while some
// connection still has already-received input to process (more frames for
// the same sockets may follow) and is flushed when the last such read has
// been handled or a connection is about to wait for the network: one send
// carries many frames instead of one each.
#pragma once

#include <vector>

namespace tunvex::relay {

class BufferedSocket;

class FlushGroup {
public:
    FlushGroup();

    // Brackets a read completion from its posting until its handler returned.
    void read_started() { ++reading_; }
    void read_finished();
    bool reading() const { return reading_ > 0; }

    void mark_dirty(BufferedSocket& socket);
    void forget(BufferedSocket& socket);
    void flush_all();

private:
    int reading_ = 0;
    std::vector<BufferedSocket*> dirty_;
    std::vector<BufferedSocket*> flushing_;
};

}  // namespace tunvex::relay
