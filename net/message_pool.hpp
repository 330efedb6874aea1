// Reusable message buffers. A message is read or copied into one, waits in
// an output queue in the same buffer and goes back to the pool once
// written, so a warm connection allocates nothing per message. The relay
// keeps its outgoing messages in them, the engine the relay data waiting
// for a local socket.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tunvex {

struct Message {
    boost::beast::flat_buffer buffer;
    bool text = false;

    // What the message costs while queued: its buffer, not just its bytes.
    std::size_t charge() const { return buffer.capacity() + 64; }
    std::string_view view() const
    {
        return {static_cast<const char*>(buffer.data().data()), buffer.size()};
    }
    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size()};
    }
};

class MessagePool;

struct MessageReturn {
    MessagePool* pool = nullptr;
    void operator()(Message* message) const;
};

using MessagePtr = std::unique_ptr<Message, MessageReturn>;

// One thread only. Must outlive every MessagePtr it handed out.
class MessagePool {
public:
    // Buffers that grew past `max_kept_capacity` are freed instead of kept:
    // a rare large message must not pin its memory for every later small
    // one. At most `max_free` buffers wait for reuse.
    static constexpr std::size_t default_kept_capacity = 16 * 1024;

    explicit MessagePool(std::size_t max_free = 4096, std::size_t max_kept_capacity = default_kept_capacity);
    ~MessagePool();
    MessagePool(const MessagePool&) = delete;
    MessagePool& operator=(const MessagePool&) = delete;

    MessagePtr get();
    MessagePtr text(std::string_view content);
    MessagePtr binary(std::span<const std::uint8_t> content);
    std::size_t free_count() const { return free_.size(); }
    std::size_t max_kept_capacity() const { return max_kept_capacity_; }
    // Frees the buffers kept for reuse (when the relay has gone idle).
    void release_free();

private:
    friend struct MessageReturn;
    void put(Message* message);
    MessagePtr copy(const void* data, std::size_t size, bool text);

    std::size_t max_free_;
    std::size_t max_kept_capacity_;
    std::vector<Message*> free_;
};

}  // namespace tunvex
