// Frame headers as the connections read them from the wire, and the masking
// that follows: a header never claims more bytes than it was given, and the
// one-pass masked copy agrees with masking in place.
#include "fuzz_check.hpp"
#include "net/websocket_frame.hpp"

#include <cstring>
#include <vector>

using namespace tunvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = websocket_frame::parse_header(bytes);
    if (!header)
        return 0;
    FUZZ_CHECK(header->size >= 2 && header->size <= websocket_frame::max_header_size);
    FUZZ_CHECK(header->size <= size);

    const auto payload = bytes.subspan(header->size);
    std::vector<std::uint8_t> in_place(payload.begin(), payload.end());
    std::vector<std::uint8_t> copied(payload.size());
    websocket_frame::apply_mask(in_place, header->mask_key);
    websocket_frame::copy_masked(copied.data(), payload, header->mask_key);
    FUZZ_CHECK(in_place == copied);

    // A frame written with the parsed fields reads back with them.
    if (header->opcode == websocket_frame::opcode_text || header->opcode == websocket_frame::opcode_binary) {
        const std::size_t length = payload.size();
        std::vector<std::uint8_t> frame(websocket_frame::frame_size(length, header->masked));
        std::uint32_t key = 0;
        std::memcpy(&key, header->mask_key, sizeof key);
        websocket_frame::write_frame(frame.data(), header->opcode, payload, header->masked, key);
        const auto again = websocket_frame::parse_header(frame);
        FUZZ_CHECK(again && again->fin && again->opcode == header->opcode && again->length == length);
        FUZZ_CHECK(again->masked == header->masked && again->size + length == frame.size());
    }
    return 0;
}
