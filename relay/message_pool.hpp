// Reusable message buffers. A data frame is read into one, has its session id
// rewritten in place and waits in the receiver's queue in the same buffer, so
// forwarding allocates nothing per frame once the pool has warmed up.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tunvex::relay {

struct Message {
    boost::beast::flat_buffer buffer;
    bool text = false;

    // What the message costs while queued: its buffer, not just its bytes.
    std::size_t charge() const { return buffer.capacity() + 64; }
    std::string_view view() const
    {
        return {static_cast<const char*>(buffer.data().data()), buffer.size()};
    }
};

class MessagePool;

struct MessageReturn {
    MessagePool* pool = nullptr;
    void operator()(Message* message) const;
};

using MessagePtr = std::unique_ptr<Message, MessageReturn>;

class MessagePool {
public:
    // Buffers that grew past this are freed instead of kept: a rare large
    // frame must not pin its memory for every later small one.
    static constexpr std::size_t max_kept_capacity = 16 * 1024;

    explicit MessagePool(std::size_t max_free = 4096);
    ~MessagePool();
    MessagePool(const MessagePool&) = delete;
    MessagePool& operator=(const MessagePool&) = delete;

    MessagePtr get();
    MessagePtr text(std::string_view content);
    MessagePtr binary(std::span<const std::uint8_t> content);
    std::size_t free_count() const { return free_.size(); }
    // Frees the buffers kept for reuse (when the relay has gone idle).
    void release_free();

private:
    friend struct MessageReturn;
    void put(Message* message);
    MessagePtr copy(const void* data, std::size_t size, bool text);

    std::size_t max_free_;
    std::vector<Message*> free_;
};

}  // namespace tunvex::relay
