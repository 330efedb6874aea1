#include "net/buffered_stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::test {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Runs the loop until `done` holds or `limit` (by default a generous deadline) passes.
bool run_until(asio::io_context& ctx, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        ctx.restart();
        ctx.run_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A loopback connection: `peer` is connected to the returned socket.
TcpSocket connected_pair(asio::io_context& ctx, TcpSocket& peer)
{
    TcpAcceptor acceptor(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    peer.connect(acceptor.local_endpoint());
    TcpSocket accepted(ctx.get_executor());
    acceptor.accept(accepted);
    return accepted;
}

// A stream holds its buffers only while data passes through them: output
// goes back to its group's pool once sent, input once a read waits for the
// network with nothing buffered, except the start of a frame whose rest is
// still to come. An idle connection then costs no buffer pages at all.
TEST(BufferedStream, HoldsBuffersOnlyWhileDataPasses)
{
    asio::io_context ctx;
    TcpSocket peer(ctx.get_executor());
    TcpSocket accepted = connected_pair(ctx, peer);
    auto group = std::make_shared<FlushGroup>(ctx.get_executor());
    BufferedStream stream(std::move(accepted), group);
    EXPECT_FALSE(stream.holds_buffers());

    const std::vector<std::uint8_t> payload(1000, 'x');
    ASSERT_NE(stream.put_frame(websocket_frame::opcode_binary, payload, false, 0), nullptr);
    EXPECT_TRUE(stream.holds_buffers());
    stream.flush();
    ASSERT_TRUE(run_until(ctx, [&] { return !stream.holds_buffers(); })) << "the sent output buffer was kept";
    EXPECT_EQ(group->buffers()->output.free_count(), 1u);
    std::vector<std::uint8_t> frame(1004);
    asio::read(peer, asio::buffer(frame));
    EXPECT_EQ(frame[0], 0x82);
    EXPECT_EQ(frame[1], 126);
    EXPECT_EQ(frame.back(), 'x');

    std::array<std::uint8_t, 4096> got{};
    std::size_t got_bytes = 0;
    error_code read_error;
    bool read_done = false;
    auto read = [&] {
        read_done = false;
        stream.async_read_some(asio::buffer(got), [&](error_code ec, std::size_t n) {
            read_error = ec;
            got_bytes = n;
            read_done = true;
        });
    };
    read();
    EXPECT_FALSE(stream.holds_buffers()) << "a read waiting for the network kept its input buffer";
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    asio::write(peer, asio::buffer(request));
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    EXPECT_FALSE(read_error) << read_error.message();
    EXPECT_EQ(got_bytes, request.size());

    read();
    // The first byte of a frame header alone cannot be handed on: the
    // stream keeps it (and its buffer) while it waits for the rest.
    const std::uint8_t header_start = 0x82;
    asio::write(peer, asio::buffer(&header_start, 1));
    ASSERT_TRUE(run_until(ctx, [&] { return stream.holds_buffers(); })) << "the partial frame was not read";
    EXPECT_FALSE(read_done);
    const std::array<std::uint8_t, 4> rest{3, 'a', 'b', 'c'};
    asio::write(peer, asio::buffer(rest));
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    EXPECT_FALSE(read_error) << read_error.message();
    EXPECT_EQ(got_bytes, 5u);
    EXPECT_EQ(got[0], 0x82);
    EXPECT_EQ(got[4], 'c');

    read();
    EXPECT_FALSE(stream.holds_buffers());
    EXPECT_EQ(group->buffers()->input.free_count(), 1u);

    // A stream moving data keeps its input buffer between reads; the first
    // small read after it lets the buffer go again.
    std::vector<std::uint8_t> large(2 + 2 + 60000, 'L');
    large[0] = 0x82;
    large[1] = 126;
    large[2] = 60000 >> 8;
    large[3] = 60000 & 0xff;
    asio::write(peer, asio::buffer(large));
    std::size_t taken = 0;
    while (taken < large.size()) {
        ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
        ASSERT_FALSE(read_error) << read_error.message();
        taken += got_bytes;
        read();
    }
    EXPECT_TRUE(stream.holds_buffers()) << "a busy stream lent its input buffer back between reads";
    const std::array<std::uint8_t, 3> small{0x82, 1, 's'};
    asio::write(peer, asio::buffer(small));
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    EXPECT_EQ(got_bytes, small.size());
    read();
    EXPECT_FALSE(stream.holds_buffers()) << "the stream kept its input buffer after going quiet";
    stream.close();
    run_until(ctx, [&] { return read_done; });
}

// Large plain frames (unmasked, or masked with the key 0) leave straight
// from where they lie while nothing else waits to be sent; once the socket
// is full, what it did not take and every later frame queue behind in the
// output. The peer must see every frame whole and in order either way.
TEST(BufferedStream, PlainFramesBypassTheOutputAndKeepTheirOrder)
{
    asio::io_context ctx;
    TcpSocket peer(ctx.get_executor());
    BufferedStream stream(connected_pair(ctx, peer));

    struct Frame {
        std::vector<std::uint8_t> payload;
        bool masked;  // with the key 0
    };
    std::vector<Frame> frames;
    auto put = [&](std::size_t size, bool masked) {
        frames.push_back({std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(frames.size())), masked});
        return stream.put_plain_frame(websocket_frame::opcode_binary, frames.back().payload, masked);
    };

    ASSERT_TRUE(put(64 << 10, false));
    EXPECT_EQ(stream.sent(), websocket_frame::frame_size(64 << 10, false))
        << "a large frame with nothing ahead of it did not go straight to the socket";
    EXPECT_EQ(stream.unsent(), 0u);

    // The peer reads nothing yet: the socket fills, and the rest of the
    // frame it cut queues in the output.
    stream.next_layer().set_option(asio::socket_base::send_buffer_size(32 << 10));
    while (frames.size() < 100 && stream.unsent() == 0)
        ASSERT_TRUE(put(64 << 10, frames.size() % 2 == 0));
    ASSERT_GT(stream.unsent(), 0u) << "the socket never filled";

    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::array<std::uint8_t, 16384> chunk{};
        error_code ec;
        while (!ec) {
            const std::size_t n = peer.read_some(asio::buffer(chunk), ec);
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
    });
    // Large ones that may go straight out again once the output drained,
    // and small ones that are always copied, masked and not.
    const std::array<std::pair<std::size_t, bool>, 4> kinds{{{64 << 10, false}, {1000, true}, {40000, true}, {20, false}}};
    for (std::size_t i = 0; i < 40; ++i) {
        const auto [size, masked] = kinds[i % kinds.size()];
        while (!put(size, masked)) {
            frames.pop_back();  // no room now: the same frame again after a while
            ctx.restart();
            ctx.run_for(std::chrono::milliseconds(5));
        }
        ctx.restart();
        ctx.poll();
    }
    stream.flush();
    const bool drained = run_until(ctx, [&] { return stream.unsent() == 0; });
    stream.close();
    reader.join();
    ASSERT_TRUE(drained) << "the queued frames were never sent";

    std::span<const std::uint8_t> rest(received);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto header = websocket_frame::parse_header(rest);
        ASSERT_TRUE(header) << "frame " << i << " is missing";
        EXPECT_EQ(header->opcode, websocket_frame::opcode_binary);
        EXPECT_TRUE(header->fin);
        EXPECT_EQ(header->masked, frames[i].masked) << "frame " << i;
        if (header->masked)
            EXPECT_TRUE(websocket_frame::is_zero_key(header->mask_key)) << "frame " << i;
        const auto& payload = frames[i].payload;
        ASSERT_EQ(header->length, payload.size()) << "frame " << i;
        ASSERT_GE(rest.size(), header->size + payload.size());
        const auto got = rest.subspan(header->size, payload.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin())) << "frame " << i << " changed";
        rest = rest.subspan(header->size + payload.size());
    }
    EXPECT_TRUE(rest.empty()) << rest.size() << " bytes after the last frame";
}

// With a frame hook, the owner takes complete data frames in place, and the
// start of one still arriving waits in the input for its rest instead of
// going to the WebSocket layer's read in pieces; anything else (a text
// frame here) still goes to that read.
TEST(BufferedStream, FrameHookTakesDataFramesWholeAndLeavesTheRest)
{
    asio::io_context ctx;
    TcpSocket peer(ctx.get_executor());
    BufferedStream stream(connected_pair(ctx, peer));

    std::vector<std::vector<std::uint8_t>> taken;
    bool taking = true;
    stream.set_frame_hook([&] {
        while (taking) {
            const auto payload = stream.take_binary_frame(false, std::size_t{1} << 20);
            if (!payload)
                break;
            taken.emplace_back(payload->begin(), payload->end());
        }
        return taking;
    });

    std::array<std::uint8_t, 4096> got{};
    std::size_t got_bytes = 0;
    bool read_done = false;
    auto read = [&] {
        read_done = false;
        stream.async_read_some(asio::buffer(got), [&](error_code ec, std::size_t n) {
            EXPECT_FALSE(ec) << ec.message();
            got_bytes = n;
            read_done = true;
        });
    };
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    asio::write(peer, asio::buffer(request));
    read();
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    ASSERT_EQ(got_bytes, request.size());

    // A 64 KiB data frame in two pieces, then a small one and a text frame in one write.
    auto binary_frame = [](std::size_t size, std::uint8_t fill) {
        std::vector<std::uint8_t> frame(websocket_frame::frame_size(size, false));
        const std::vector<std::uint8_t> payload(size, fill);
        websocket_frame::write_frame(frame.data(), websocket_frame::opcode_binary, payload, false, 0);
        return frame;
    };
    const auto large = binary_frame(64 << 10, 'L');
    read();
    asio::write(peer, asio::buffer(large.data(), 30000));
    ASSERT_FALSE(run_until(ctx, [&] { return read_done || !taken.empty(); }, std::chrono::milliseconds(200)))
        << "the start of a data frame went on before its rest came";
    std::vector<std::uint8_t> rest(large.begin() + 30000, large.end());
    const auto small = binary_frame(100, 's');
    rest.insert(rest.end(), small.begin(), small.end());
    const std::array<std::uint8_t, 4> text{0x81, 2, 'h', 'i'};
    rest.insert(rest.end(), text.begin(), text.end());
    asio::write(peer, asio::buffer(rest));
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], std::vector<std::uint8_t>(64 << 10, 'L'));
    EXPECT_EQ(taken[1], std::vector<std::uint8_t>(100, 's'));
    ASSERT_EQ(got_bytes, text.size()) << "the text frame did not go to the read";
    EXPECT_EQ(got[0], 0x81);

    // An owner that takes nothing now leaves data frames to the read.
    taking = false;
    read();
    asio::write(peer, asio::buffer(small));
    ASSERT_TRUE(run_until(ctx, [&] { return read_done; }));
    EXPECT_EQ(got_bytes, small.size());
    EXPECT_EQ(taken.size(), 2u);
    stream.close();
}

}  // namespace
}  // namespace tunvex::test
