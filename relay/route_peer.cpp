/*
 * Copies a routed data frame into a pooled message with its mask removed and its session id
 * replaced.
 */
#include "relay/route_peer.hpp"

#include "net/websocket_frame.hpp"
#include "protocol/data_frame.hpp"

namespace tunvex::relay {

MessagePtr copy_routed_frame(MessagePool& pool, std::span<const std::uint8_t> frame, const std::uint8_t* mask_key,
                             std::uint64_t session)
{
    MessagePtr message = pool.binary(frame);
    auto* bytes = static_cast<std::uint8_t*>(message->buffer.data().data());
    if (mask_key)
        websocket_frame::apply_mask({bytes, frame.size()}, mask_key);
    // Runs after unmasking, so the new id is written over plain bytes.
    protocol::rewrite_session_id(bytes, session);
    return message;
}

}  // namespace tunvex::relay
