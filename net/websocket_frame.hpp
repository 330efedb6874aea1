// The WebSocket frame layouts the connections write and read themselves,
// beside the WebSocket layer, in bulk: writing a final data frame (text or
// binary; masked from the connecting side, plain from the listening one)
// and reading any frame's header. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tunvex::websocket_frame {

inline constexpr std::uint8_t opcode_text = 1;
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

// Bytes a final frame of `length` payload bytes takes, header included.
std::size_t frame_size(std::size_t length, bool masked);

// Writes the header of a final frame of `opcode` carrying `length` payload
// bytes at `out`; returns where the payload goes.
std::uint8_t* write_header(std::uint8_t* out, std::uint8_t opcode, std::size_t length, bool masked,
                           std::uint32_t mask_key);

// Writes a final frame carrying `payload` at `out` (room for frame_size
// bytes); `mask_key` is used when `masked`.
void write_frame(std::uint8_t* out, std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked,
                 std::uint32_t mask_key);

// Whether a masking key leaves the payload as it is (all four bytes zero).
inline bool is_zero_key(const std::uint8_t key[4]) { return (key[0] | key[1] | key[2] | key[3]) == 0; }

// XORs `data` in place with the 4-byte key (masking and unmasking alike).
void apply_mask(std::span<std::uint8_t> data, const std::uint8_t key[4]);

// Copies `in` to `out` XORed with the 4-byte key on the way (masking and
// unmasking alike): one pass instead of a copy and a pass in place.
void copy_masked(std::uint8_t* out, std::span<const std::uint8_t> in, const std::uint8_t key[4]);

}  // namespace tunvex::websocket_frame
