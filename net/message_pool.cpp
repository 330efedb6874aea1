/*
 * Hands out Messages owned by a unique_ptr whose deleter gives them back to the pool. The pool
 * empties a returned Message and keeps it for the next get, unless max_free already wait or its
 * buffer grew past max_kept_capacity.
 */
#include "net/message_pool.hpp"

#include <boost/asio/buffer.hpp>

#include <cstring>

namespace tunvex {

void MessageReturn::operator()(Message* message) const
{
    // A MessageReturn with no pool deletes the message outright.
    if (pool)
        pool->put(message);
    else
        delete message;
}

MessagePool::MessagePool(std::size_t max_free, std::size_t max_kept_capacity)
    : max_free_(max_free), max_kept_capacity_(max_kept_capacity)
{
    free_.reserve(max_free);
}

MessagePool::~MessagePool()
{
    for (Message* m : free_)
        delete m;
}

void MessagePool::release_free()
{
    for (Message* m : free_)
        delete m;
    // Swapping with an empty vector also frees the vector's own storage, which clear() would keep.
    std::vector<Message*>().swap(free_);
}

MessagePtr MessagePool::get()
{
    if (free_.empty())
        return MessagePtr(new Message, MessageReturn{this});
    // The most recently returned message is reused first.
    Message* m = free_.back();
    free_.pop_back();
    return MessagePtr(m, MessageReturn{this});
}

MessagePtr MessagePool::text(std::string_view content) { return copy(content.data(), content.size(), true); }

MessagePtr MessagePool::binary(std::span<const std::uint8_t> content)
{
    return copy(content.data(), content.size(), false);
}

MessagePtr MessagePool::copy(const void* data, std::size_t size, bool text)
{
    MessagePtr m = get();
    m->text = text;
    auto space = m->buffer.prepare(size);
    // Skips memcpy for empty content, whose data pointer may be null.
    if (size > 0)
        std::memcpy(space.data(), data, size);
    m->buffer.commit(size);
    return m;
}

void MessagePool::put(Message* message)
{
    // With the defaults, a buffer grown to 20 KiB is freed, while one of 8 KiB is cleared but
    // keeps its capacity for reuse.
    if (free_.size() >= max_free_ || message->buffer.capacity() > max_kept_capacity_) {
        delete message;
        return;
    }
    message->buffer.clear();
    message->text = false;
    free_.push_back(message);
}

}  // namespace tunvex
