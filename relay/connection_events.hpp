// What a DeviceConnection reports to the relay.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;

    // The WebSocket handshake is done.
    virtual void on_open(DeviceConnection& connection) = 0;
    virtual void on_text(DeviceConnection& connection, std::string_view text) = 0;
    // A binary message; its bytes are valid during the call only. With a
    // `mask_key` the bytes still carry the peer's mask (the reader unmasks
    // what it needs where it copies it to); without one they are plain.
    virtual void on_binary(DeviceConnection& connection, std::span<std::uint8_t> message,
                           const std::uint8_t* mask_key) = 0;
    // Once per connection, opened or not, when it has ended for whatever reason.
    virtual void on_closed(DeviceConnection& connection) = 0;
};

}  // namespace tunvex::relay
