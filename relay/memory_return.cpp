#include "relay/memory_return.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tunvex::relay {

void return_idle_memory(MessagePool& pool, StreamBuffers& stream_buffers)
{
    pool.release_free();
    stream_buffers.release_free();
#if defined(__GLIBC__)
    // glibc keeps freed memory in its arenas; trimming unmaps the free pages.
    malloc_trim(0);
#endif
}

MemoryReturn::MemoryReturn(boost::asio::io_context::executor_type executor, MessagePool& pool,
                           StreamBuffers& stream_buffers, std::chrono::milliseconds delay)
    : timer_(executor), pool_(pool), stream_buffers_(stream_buffers), delay_(delay)
{
}

void MemoryReturn::last_connection_closed()
{
    // A later close moves the return later: it comes once closing has settled.
    timer_.expires_after(delay_);
    // The timer is a member: once it is gone the wait ends with an error and
    // `this` is never touched.
    timer_.async_wait([this](boost::system::error_code ec) {
        if (ec)
            return;
        return_idle_memory(pool_, stream_buffers_);
        ++returns_;
    });
}

}  // namespace tunvex::relay
