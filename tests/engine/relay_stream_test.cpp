// The relay connection's own framing beside the WebSocket layer: frame
// headers at every length encoding, and a real WebSocket peer exchanging a
// mix of messages with a RelayLink (small and large data frames, fragmented
// messages, text, pings, the close), all of which must arrive whole and in
// order both ways.
#include "engine/frame_pool.hpp"
#include "engine/relay_link.hpp"
#include "net/websocket_frame.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace tunvex::test {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Each byte is seed * 31 + i * 7 truncated to 8 bits, so seed 1 gives 31, 38, 45 and so on.
// Messages with different seeds differ, which lets a swapped or mixed-up message fail the
// comparison.
Bytes pattern(std::size_t size, std::size_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return b;
}

TEST(WebSocketFrame, HeadersAtEveryLengthEncoding)
{
    // The lengths sit on both sides of the WebSocket length forms. Up to 125 fits in the first
    // byte, 126 to 65535 use two extra bytes, and from 65536 eight extra bytes are used.
    for (const std::size_t length : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 70001u}) {
        for (const bool masked : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (masked ? " masked" : " plain"));
            const Bytes payload = pattern(length, length);
            Bytes out(websocket_frame::frame_size(length, masked));
            // A fixed mask key makes the masked output the same on every run.
            websocket_frame::write_frame(out.data(), websocket_frame::opcode_binary, payload, masked, 0xa1b2c3d4u);

            const auto header = websocket_frame::parse_header(out);
            ASSERT_TRUE(header);
            EXPECT_TRUE(header->fin);
            EXPECT_FALSE(header->reserved_bits);
            EXPECT_EQ(header->opcode, websocket_frame::opcode_binary);
            EXPECT_EQ(header->masked, masked);
            EXPECT_EQ(header->length, length);
            // frame_size must equal the parsed header size plus the payload length.
            EXPECT_EQ(header->size + length, out.size());
            // Every prefix shorter than the header must parse as incomplete, including cuts inside
            // the extended length and the mask key.
            for (std::size_t cut = 0; cut < header->size; ++cut)
                EXPECT_FALSE(websocket_frame::parse_header({out.data(), cut})) << cut;

            Bytes body(out.begin() + static_cast<std::ptrdiff_t>(header->size), out.end());
            if (masked) {
                if (length >= 4) {
                    EXPECT_NE(body, payload);
                }
                // Masking is an XOR with the key, so applying it again restores the payload.
                websocket_frame::apply_mask(body, header->mask_key);
            }
            EXPECT_EQ(body, payload);
        }
    }
}

// Equality covers the text flag too, so a message delivered as the wrong kind fails.
struct Message {
    Bytes bytes;
    bool text = false;
    bool operator==(const Message&) const = default;
};

// Records what a RelayLink reports. done is set by either a failure or a close, and a failure's
// reason gets the "fail: " prefix that the tests check for.
class Recorder final : public RelayLinkHandler {
public:
    std::function<void(const std::shared_ptr<RelayLink>&)> opened;
    std::vector<Message> received;
    std::string close_reason;
    bool done = false;

    // opened must be assigned before connect, since calling an empty std::function throws.
    void on_link_open(const std::shared_ptr<RelayLink>& link) override { opened(link); }
    void on_link_fail(const std::shared_ptr<RelayLink>&, const std::string& reason) override
    {
        close_reason = "fail: " + reason;
        done = true;
    }
    void on_link_close(const std::shared_ptr<RelayLink>&, const std::string& reason) override
    {
        close_reason = reason;
        done = true;
    }
    void on_link_message(RelayLink&, std::span<const std::uint8_t> bytes, bool text) override
    {
        received.push_back({Bytes(bytes.begin(), bytes.end()), text});
    }
    void on_link_drained() override {}
    void on_link_idle() override {}
    // Each message too large for the link is recorded by its size.
    void on_link_oversized(std::uint64_t bytes, bool) override { skipped.push_back(bytes); }
    std::vector<std::uint64_t> skipped;
};

TEST(RelayStream, MessagesArriveWholeAndInOrderBothWays)
{
    // What the peer sends: runs of data frames that share a read, frames
    // larger than a read, fragmented messages, text and pings among them.
    struct Out {
        Message message;
        bool fragment;
    };
    // Each run adds 154 messages. It has 150 small frames, where every seventh is empty and the
    // rest are 1029 to 1033 bytes. Then come 70000 bytes (fragmented only in run 1), 9000 bytes
    // fragmented, the text "hi" and 200 bytes. The three runs give 462 messages in all.
    std::vector<Out> to_link;
    std::size_t seed = 0;
    for (int run = 0; run < 3; ++run) {
        for (int i = 0; i < 150; ++i)
            to_link.push_back({{pattern(static_cast<std::size_t>(i % 7 == 0 ? 0 : 1033 - i % 5), ++seed)}, false});
        to_link.push_back({{pattern(70000, ++seed)}, run == 1});
        to_link.push_back({{pattern(9000, ++seed)}, true});
        to_link.push_back({{Bytes{'h', 'i'}, true}, false});
        to_link.push_back({{pattern(200, ++seed)}, false});
    }

    // What the link sends: data frames of every size up to the frame limit,
    // text and a keep-alive among them.
    FramePool pool;
    std::vector<Message> from_link;
    for (int i = 0; i < 400; ++i)
        from_link.push_back({pattern(9 + static_cast<std::size_t>(i * 13) % (pool.frame_data() + 1), ++seed)});
    // The one text message sits at position 200 of 401. The link sends a keepalive right after it,
    // which is the single ping the peer expects.
    from_link.insert(from_link.begin() + 200, Message{Bytes{'t', 'x', 't'}, true});

    asio::io_context server_ctx;
    asio::ip::tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    // The peer runs on its own thread with a blocking Beast WebSocket, first writing all of
    // to_link, then reading until the link closes.
    auto peer = std::async(std::launch::async, [&] {
        std::vector<Message> got;
        websocket::stream<asio::ip::tcp::socket> ws(server_ctx);
        acceptor.accept(ws.next_layer());
        ws.accept();
        int pings = 0;
        int pongs = 0;
        ws.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
            pings += kind == websocket::frame_type::ping;
            pongs += kind == websocket::frame_type::pong;
        });
        for (const auto& out : to_link) {
            // Fragmentation is chosen per message, with 4096-byte write buffers. The 9000-byte
            // messages and the 70000-byte one in run 1 therefore go out in pieces.
            ws.auto_fragment(out.fragment);
            ws.write_buffer_bytes(4096);
            ws.text(out.message.text);
            ws.write(asio::buffer(out.message.bytes));
            if (out.message.text)
                ws.ping({});
        }
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        // The loop ends on the first error. After the link's close handshake that must be
        // error::closed.
        while (!ec) {
            ws.read(buffer, ec);
            if (!ec) {
                const auto data = buffer.cdata();
                const auto* p = static_cast<const std::uint8_t*>(data.data());
                got.push_back({Bytes(p, p + data.size()), ws.got_text()});
                buffer.consume(buffer.size());
            }
        }
        EXPECT_EQ(ec, websocket::error::closed);
        EXPECT_EQ(pings, 1);  // the link's keep-alive
        EXPECT_EQ(pongs, 3);  // the link's answers to the peer's pings
        return got;
    });

    asio::io_context ctx;
    Recorder recorder;
    // Everything is queued from inside the open callback, before the io_context has run any write.
    recorder.opened = [&](const std::shared_ptr<RelayLink>& link) {
        for (std::size_t i = 0; i < from_link.size(); ++i) {
            const auto& m = from_link[i];
            if (m.text) {
                link->send_text(std::string(m.bytes.begin(), m.bytes.end()));
                link->send_keepalive();
                continue;
            }
            // Each data message travels in a pooled frame whose size is set to the payload length
            // before it is moved into the link.
            auto frame = pool.acquire();
            std::copy(m.bytes.begin(), m.bytes.end(), frame->bytes);
            frame->size = m.bytes.size();
            link->send_frame(std::move(frame));
        }
    };
    auto link = std::make_shared<RelayLink>(ctx, recorder);
    link->connect("127.0.0.1", std::to_string(port), 5s);
    // Close once everything from the peer is in.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool closing = false;
    // The io_context runs in 20 ms slices. The close is issued once, when all 462 peer messages
    // are in, and the loop ends when the link reports done or 20 s pass.
    while (!recorder.done && std::chrono::steady_clock::now() < deadline) {
        ctx.run_for(20ms);
        if (!closing && recorder.received.size() >= to_link.size()) {
            closing = true;
            link->close();
        }
    }
    // The peer saw the close handshake (checked on its side).
    ASSERT_TRUE(recorder.done) << "the link did not close";
    EXPECT_FALSE(recorder.close_reason.starts_with("fail")) << recorder.close_reason;

    ASSERT_EQ(recorder.received.size(), to_link.size());
    for (std::size_t i = 0; i < to_link.size(); ++i)
        ASSERT_EQ(recorder.received[i], to_link[i].message) << "message " << i << " from the peer";
    // peer.get() waits for the peer thread and rethrows anything it threw.
    const auto got = peer.get();
    ASSERT_EQ(got.size(), from_link.size());
    for (std::size_t i = 0; i < from_link.size(); ++i)
        ASSERT_EQ(got[i], from_link[i]) << "message " << i << " from the link";
}

TEST(RelayStream, AnOversizedMessageIsSkippedAndTheConnectionGoesOn)
{
    // A peer that sends a message longer than the link takes (a map list
    // over its limit, say) must not end the connection: after a reconnect it
    // would send it again, for ever.
    asio::io_context server_ctx;
    asio::ip::tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    // The message is 100000 bytes over the link's maximum.
    const Bytes huge(RelayLink::max_message + 100000, 'x');
    auto peer = std::async(std::launch::async, [&] {
        websocket::stream<asio::ip::tcp::socket> ws(server_ctx);
        acceptor.accept(ws.next_layer());
        ws.accept();
        ws.text(true);
        ws.write(asio::buffer(huge));
        // A text and a binary message follow the oversized one. They must arrive, proving the
        // stream stayed in step after the skip.
        ws.write(asio::buffer(std::string("map:\r\nafter")));
        ws.binary(true);
        ws.write(asio::buffer(pattern(2000, 2)));
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        // The peer blocks here, keeping the socket open until the link closes.
        ws.read(buffer, ec);  // until the link closes
    });

    asio::io_context ctx;
    Recorder recorder;
    std::shared_ptr<RelayLink> open_link;
    recorder.opened = [&](const std::shared_ptr<RelayLink>& link) { open_link = link; };
    auto link = std::make_shared<RelayLink>(ctx, recorder);
    link->connect("127.0.0.1", std::to_string(port), 5s);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The loop stops on two delivered messages, on a close or failure, or at the deadline. The
    // assert below reports the close reason if it was not two.
    while (recorder.received.size() < 2 && !recorder.done && std::chrono::steady_clock::now() < deadline)
        ctx.run_for(20ms);
    ASSERT_EQ(recorder.received.size(), 2u) << recorder.close_reason;
    EXPECT_FALSE(recorder.done) << "the connection stays: " << recorder.close_reason;
    // Only the oversized message was skipped, reported with its full length.
    EXPECT_EQ(recorder.skipped, std::vector<std::uint64_t>{huge.size()});
    EXPECT_EQ(recorder.received[0], (Message{Bytes{'m', 'a', 'p', ':', '\r', '\n', 'a', 'f', 't', 'e', 'r'}, true}));
    EXPECT_EQ(recorder.received[1], (Message{pattern(2000, 2), false}));
    // The link is closed from this side, and the loop runs until the handler reports it. Then
    // peer.get() joins the peer thread.
    link->close();
    while (!recorder.done && std::chrono::steady_clock::now() < deadline)
        ctx.run_for(20ms);
    peer.get();
}

}  // namespace
}  // namespace tunvex::test
