/*
 * Tests the data-frame header: a one-byte tag, then an eight-byte little-endian session id, then
 * the data. It also checks that rewriting the id leaves the data alone, and that anything shorter
 * than the header is not parsed.
 */
#include "protocol/data_frame.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace tunvex::protocol;

TEST(DataFrame, HeaderIsTagThenLittleEndianId)
{
    std::array<std::uint8_t, 12> frame{};
    // The to_sharing tag writes as 2, and the id's low byte 0x08 lands at index 1 while its high
    // byte 0x01 lands at index 8.
    write_frame_header(frame.data(), FrameTag::to_sharing, 0x0102030405060708ull);
    frame[9] = 'a';
    EXPECT_EQ(frame[0], 2);
    EXPECT_EQ(frame[1], 0x08);
    EXPECT_EQ(frame[8], 0x01);

    auto view = parse_frame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tag, 2);
    EXPECT_EQ(view->session_id, 0x0102030405060708ull);
    // The 12 bytes minus the 9-byte header leave 3 bytes of data.
    EXPECT_EQ(view->data.size(), 3u);

    rewrite_session_id(frame.data(), 42);
    EXPECT_EQ(parse_frame(frame)->session_id, 42u);
    EXPECT_EQ(frame[9], 'a');
}

TEST(DataFrame, ShorterThanHeaderIsNoFrame)
{
    std::array<std::uint8_t, 9> exact{};
    EXPECT_TRUE(parse_frame(exact));
    EXPECT_TRUE(parse_frame(exact)->data.empty());
    // Exactly 9 bytes parse as a header with empty data, but 8 bytes are no frame.
    EXPECT_FALSE(parse_frame(std::span<const std::uint8_t>(exact.data(), 8)));
}
