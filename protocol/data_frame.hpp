// Binary data frames: tag (1 byte), session id (8 bytes, little-endian), data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tunvex::protocol {

enum class FrameTag : std::uint8_t {
    to_mapping = 1,  // bytes for the mapping side's session
    to_sharing = 2,  // bytes for the sharing side's service connection
};

inline constexpr std::size_t frame_header_size = 9;
// Peers rely on at most this many data bytes per frame we send.
inline constexpr std::size_t max_frame_data = 1024;

inline void write_session_id(std::uint8_t* at, std::uint64_t id)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(id >> (8 * i));
}

inline std::uint64_t read_session_id(const std::uint8_t* at)
{
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i)
        id |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return id;
}

// Fills the 9-byte header at `out`.
inline void write_frame_header(std::uint8_t* out, FrameTag tag, std::uint64_t session_id)
{
    out[0] = static_cast<std::uint8_t>(tag);
    write_session_id(out + 1, session_id);
}

// Rewrites the session id of a complete frame in place (the relay's routing step).
inline void rewrite_session_id(std::uint8_t* frame, std::uint64_t session_id)
{
    write_session_id(frame + 1, session_id);
}

struct FrameView {
    std::uint8_t tag = 0;  // raw: unknown tags are the receiver's to ignore
    std::uint64_t session_id = 0;
    std::span<const std::uint8_t> data;
};

// A frame shorter than its header is not a frame.
inline std::optional<FrameView> parse_frame(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < frame_header_size)
        return std::nullopt;
    return FrameView{bytes[0], read_session_id(bytes.data() + 1), bytes.subspan(frame_header_size)};
}

}  // namespace tunvex::protocol
