/*
 * Builds and reads WebSocket frame headers and applies the 4-byte XOR mask to payloads. A writer
 * sizes its buffer with frame_size, then write_frame lays down the header through write_header and
 * copies the payload behind it. The copy goes through copy_masked when a nonzero key is given, and
 * apply_mask does the same XOR in place. parse_header only reads, and returns nothing until the
 * whole header, key included, is present.
 */
#include "net/websocket_frame.hpp"

#include <cstring>

namespace tunvex::websocket_frame {

std::optional<Header> parse_header(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    Header h;
    h.fin = (bytes[0] & 0x80) != 0;
    h.reserved_bits = (bytes[0] & 0x70) != 0;
    h.opcode = bytes[0] & 0x0f;
    h.masked = (bytes[1] & 0x80) != 0;
    const std::uint8_t len7 = bytes[1] & 0x7f;
    // The 7-bit length 126 announces a 16-bit length and 127 a 64-bit one, both big-endian in the
    // bytes after the first two.
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    // Example: a second byte of 0xFE is masked with len7 126, so the header takes 2 + 2 + 4 = 8
    // bytes.
    h.size = 2 + extra + (h.masked ? 4 : 0);
    if (bytes.size() < h.size)
        return std::nullopt;
    if (extra == 0) {
        h.length = len7;
    } else {
        for (std::size_t i = 0; i < extra; ++i)
            h.length = (h.length << 8) | bytes[2 + i];
    }
    if (h.masked)
        std::memcpy(h.mask_key, bytes.data() + 2 + extra, 4);
    return h;
}

std::size_t frame_size(std::size_t length, bool masked)
{
    // Example: 126 bytes masked take 2 + 2 + 4 + 126 = 134 bytes; 125 bytes plain take 127.
    const std::size_t extra = length <= 125 ? 0 : length <= 0xffff ? 2 : 8;
    return 2 + extra + (masked ? 4 : 0) + length;
}

std::uint8_t* write_header(std::uint8_t* out, std::uint8_t opcode, std::size_t length, bool masked,
                           std::uint32_t mask_key)
{
    const std::uint64_t n = length;
    std::uint8_t* at = out;
    *at++ = static_cast<std::uint8_t>(0x80 | opcode);
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    if (n <= 125) {
        *at++ = static_cast<std::uint8_t>(mask_bit | n);
    } else if (n <= 0xffff) {
        *at++ = mask_bit | 126;
        *at++ = static_cast<std::uint8_t>(n >> 8);
        *at++ = static_cast<std::uint8_t>(n);
    } else {
        *at++ = mask_bit | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            *at++ = static_cast<std::uint8_t>(n >> shift);
    }
    if (masked) {
        // The key goes out in its in-memory byte order, and write_frame masks with those same
        // bytes, so a reader unmasking with the header's key gets the payload back.
        std::memcpy(at, &mask_key, 4);
        at += 4;
    }
    return at;
}

void write_frame(std::uint8_t* out, std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked,
                 std::uint32_t mask_key)
{
    std::uint8_t* at = write_header(out, opcode, payload.size(), masked, mask_key);
    // An empty payload may come without storage; memcpy must not see its null pointer.
    if (payload.empty())
        return;
    // A zero key leaves the bytes as they are: a plain copy.
    if (masked && mask_key != 0) {
        std::uint8_t key[4];
        std::memcpy(key, &mask_key, 4);
        copy_masked(at, payload, key);
    } else {
        std::memcpy(at, payload.data(), payload.size());
    }
}

namespace {

// The key doubled to eight bytes: it repeats every four, so it lines up
// with every 8-byte step.
std::uint64_t wide_key(const std::uint8_t key[4])
{
    const std::uint8_t doubled[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
    std::uint64_t wide;
    std::memcpy(&wide, doubled, 8);
    return wide;
}

}  // namespace

void apply_mask(std::span<std::uint8_t> data, const std::uint8_t key[4])
{
    copy_masked(data.data(), data, key);
}

void copy_masked(std::uint8_t* out, std::span<const std::uint8_t> from, const std::uint8_t key[4])
{
    const std::uint64_t wide = wide_key(key);
    const std::uint8_t* in = from.data();
    const std::size_t n = from.size();
    std::size_t i = 0;
    // XORing eight bytes with the doubled key equals XORing each byte with key[i & 3], since every
    // step starts on a multiple of four.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        word ^= wide;
        std::memcpy(out + i, &word, 8);
    }
    // The last 0 to 7 bytes; i is still a multiple of 8 here, so key[i & 3] continues the same
    // pattern.
    for (; i < n; ++i)
        out[i] = in[i] ^ key[i & 3];
}

}  // namespace tunvex::websocket_frame
