/*
 * Lends fixed-size byte arrays: take reuses the most recently given spare or allocates a new one,
 * and give keeps a buffer only while fewer than max_free spares wait.
 */
#include "net/stream_buffer_pool.hpp"

namespace tunvex {

StreamBufferPool::StreamBufferPool(std::size_t buffer_size, std::size_t max_free)
    : buffer_size_(buffer_size), max_free_(max_free)
{
    free_.reserve(max_free);
}

StreamBufferPool::Buffer StreamBufferPool::take()
{
    if (free_.empty())
        return std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size_);
    Buffer buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
}

void StreamBufferPool::give(Buffer buffer)
{
    // A null buffer is never kept as a spare.
    if (buffer && free_.size() < max_free_)
        free_.push_back(std::move(buffer));
}

}  // namespace tunvex
