// The WebSocket frame layouts the relay link handles itself, beside the
// WebSocket layer, for data frames in bulk: writing a final binary frame
// (masked from the connecting side, plain from the listening one) and
// reading any frame's header. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tunvex::websocket_frame {

inline constexpr std::uint8_t opcode_binary = 2;
inline constexpr std::size_t max_header_size = 14;

struct Header {
    bool fin = false;
    bool reserved_bits = false;  // any of RSV1..3 set
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint8_t mask_key[4] = {0, 0, 0, 0};
    std::uint64_t length = 0;  // payload bytes
    std::size_t size = 0;      // header bytes
};

// The header at the start of `bytes`; nullopt while it is incomplete.
std::optional<Header> parse_header(std::span<const std::uint8_t> bytes);

// Bytes a final binary frame of `length` payload bytes takes, header included.
std::size_t binary_frame_size(std::size_t length, bool masked);

// Writes a final binary frame carrying `payload` at `out` (room for
// binary_frame_size bytes); `mask_key` is used when `masked`.
void write_binary_frame(std::uint8_t* out, std::span<const std::uint8_t> payload, bool masked, std::uint32_t mask_key);

// XORs `data` in place with the 4-byte key (masking and unmasking alike).
void apply_mask(std::span<std::uint8_t> data, const std::uint8_t key[4]);

}  // namespace tunvex::websocket_frame
