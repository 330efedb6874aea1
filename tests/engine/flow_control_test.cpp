// Per-session flow control of the engine against a scripted relay: what a
// session may send before and after the relay's "flo:", credit given back
// as the local program takes data, a peer that ignores the window, closes
// while credit is outstanding, and relays that do not carry the extension.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include "protocol/flow_control.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <netinet/tcp.h>

namespace tunvex::test {
namespace {

constexpr std::uint8_t to_mapping = 1;
constexpr std::uint8_t to_sharing = 2;

std::size_t largest_frame(const std::vector<Received>& all, std::uint8_t tag)
{
    std::size_t most = 0;
    for (const auto& r : all)
        if (r.kind == Received::Kind::binary && !r.data.empty() && static_cast<std::uint8_t>(r.data[0]) == tag)
            most = std::max(most, r.data.size() - 9);
    return most;
}

// Sum of the credit the engine gave back for tag-`tag` data of session `id`.
std::uint64_t credit_given(const std::vector<Received>& all, std::uint8_t tag, std::uint64_t id)
{
    std::uint64_t sum = 0;
    const std::string prefix = "crd:" + std::to_string(tag) + " " + std::to_string(id) + " ";
    for (const auto& r : all)
        if (r.kind == Received::Kind::text && r.data.starts_with(prefix))
            sum += std::stoull(r.data.substr(prefix.size()));
    return sum;
}

class FlowControl : public ::testing::Test {
protected:
    // A relay that carries the extension answers "cap:" at once.
    void start(tunvexservice::ForwardInfo record, bool relay_carries_flow = true)
    {
        if (relay_carries_flow)
            relay.on_text([](ScriptedRelay& r, const std::string& text) {
                if (text.starts_with("cap:"))
                    r.send_text("cap:flow");
            });
        h.start(std::move(record));
        ASSERT_FALSE(relay.wait_text("log:").empty());
        ASSERT_TRUE(h.sink.wait_count(96023, 1));
    }

    unsigned short map(int map_index)
    {
        const auto port = free_port();
        h.engine().open_mapping(port, map_index, "", false);
        EXPECT_TRUE(h.wait_listeners(1));
        return port;
    }

    // Waits until the relay holds `n` bytes of this session's data, then a
    // moment longer to see that no more comes.
    std::string data_settles_at(std::uint8_t tag, std::uint64_t id, std::size_t n)
    {
        EXPECT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, tag, id).size() >= n; }, 10s));
        std::this_thread::sleep_for(300ms);
        return frame_data(relay.received(), tag, id);
    }

    ScriptedRelay relay;
    EngineHarness h{quiet_timings()};
};

TEST_F(FlowControl, MappingSideSendsWithinItsCreditAndInLargeFramesOnceAllowed)
{
    start(record_for(relay.port()));
    const auto texts = relay.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "cap:flow 262144 65536") << "announced before the log-in";
    EXPECT_TRUE(texts[1].starts_with("log:"));

    const auto port = map(9);
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));
    std::string upload(1 << 20, '\0');
    for (std::size_t i = 0; i < upload.size(); ++i)
        upload[i] = static_cast<char>(i * 7 + i / 1000);
    std::thread writer([&] { client.send(upload); });

    // Before the relay says how the session runs: the initial credit, in
    // frames of the original size.
    EXPECT_EQ(data_settles_at(to_sharing, id, protocol::initial_credit).size(), protocol::initial_credit);
    EXPECT_LE(largest_frame(relay.received(), to_sharing), 1024u);

    relay.send_text("flo:2 " + std::to_string(id) + " 131072 65536");
    EXPECT_EQ(data_settles_at(to_sharing, id, 131072).size(), 131072u) << "the window caps what is outstanding";
    relay.send_text("crd:2 " + std::to_string(id) + " " + std::to_string(upload.size()));
    ASSERT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, to_sharing, id).size() == upload.size(); },
                           10s));
    writer.join();
    EXPECT_EQ(frame_data(relay.received(), to_sharing, id), upload);
    EXPECT_GT(largest_frame(relay.received(), to_sharing), 1024u) << "a busy stream reads into large frames";
    EXPECT_LE(largest_frame(relay.received(), to_sharing), protocol::large_frame_data);
}

TEST_F(FlowControl, CreditFollowsWhatTheProgramTakesAndAnOverrunEndsOnlyThatSession)
{
    start(record_for(relay.port()));
    const auto port = map(9);
    LocalClient reader(port);
    const auto reading = session_id_of(relay.wait_text("prc:"));
    const auto mark = relay.count();  // before the connect: its "prc:" may come at once
    LocalClient sleeper(port);
    const auto sleeping = session_id_of(relay.wait_text("prc:", 5s, mark));
    for (auto id : {reading, sleeping})
        relay.send_text("flo:2 " + std::to_string(id) + " 262144 65536");

    // Credit comes back in batches of a quarter window as the program reads.
    const std::string chunk(60000, 'r');
    for (int i = 0; i < 4; ++i)
        relay.send_binary(make_frame(to_mapping, reading, chunk));
    EXPECT_EQ(reader.read(4 * chunk.size()).size(), 4 * chunk.size());
    ASSERT_TRUE(relay.wait([&](const auto& all) { return credit_given(all, to_mapping, reading) >= 65536; }));
    EXPECT_LE(credit_given(relay.received(), to_mapping, reading), 4 * chunk.size());

    // The other program reads nothing and its peer ignores the window: that
    // session ends (its peer hears "sclose:"); the first goes on.
    const std::string big(65536, 's');
    for (int i = 0; i < 400 && relay.wait_text("sclose:" + std::to_string(sleeping), 1ms).empty(); ++i)
        relay.send_binary(make_frame(to_mapping, sleeping, big));
    EXPECT_EQ(relay.wait_text("sclose:" + std::to_string(sleeping), 10s), "sclose:" + std::to_string(sleeping));
    EXPECT_TRUE(h.wait_line("session " + std::to_string(sleeping)));
    relay.send_binary(make_frame(to_mapping, reading, "still here"));
    EXPECT_EQ(reader.read(10), "still here");
}

TEST_F(FlowControl, ClosingWhileCreditIsOutstanding)
{
    // Mapping side: the session waits for credit when the relay closes it.
    start(record_for(relay.port()));
    const auto port = map(9);
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));
    relay.send_text("flo:2 " + std::to_string(id) + " 65536 1024");
    std::thread writer([&] { client.send(std::string(256 * 1024, 'w')); });
    EXPECT_EQ(data_settles_at(to_sharing, id, 65536).size(), 65536u);
    relay.send_text("close:" + std::to_string(id));
    EXPECT_TRUE(client.wait_closed());
    client.shutdown();
    writer.join();
    relay.send_text("crd:2 " + std::to_string(id) + " 65536");  // late credit: nothing to resume
    EXPECT_EQ(relay.wait_text("sclose:", 300ms), "");
    EXPECT_EQ(h.engine().counters().sessions, 0u);
}

TEST_F(FlowControl, SharingSideRunsTheWindowItIsGivenAndClosesOnce)
{
    // A service that sends far more than the window: its reads stop at the
    // window until credit comes, and "sclose:" meanwhile is answered once.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    std::thread service([&] {
        boost::asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        boost::system::error_code ec;
        const std::string chunk(65536, 'v');
        for (int i = 0; i < 64 && !ec; ++i)
            boost::asio::write(s, boost::asio::buffer(chunk), ec);
        char c;
        s.read_some(boost::asio::buffer(&c, 1), ec);  // until the engine closes
    });
    start(record_sharing(relay.port(), acceptor.local_endpoint().port()));
    relay.send_text("map:\r\n7,dev1," + std::to_string(acceptor.local_endpoint().port()) + ",1,_");
    ASSERT_TRUE(h.sink.wait_count(96013, 1));
    relay.send_text("flo:1 500 131072 65536");
    relay.send_text("prc:500 7 devA");
    EXPECT_EQ(data_settles_at(to_mapping, 500, 131072).size(), 131072u);
    relay.send_text("crd:1 500 1048576");
    EXPECT_EQ(data_settles_at(to_mapping, 500, 1179648).size(), 1179648u);
    EXPECT_GT(largest_frame(relay.received(), to_mapping), 1024u) << "a busy stream reads into large frames";
    relay.send_text("sclose:500");
    EXPECT_EQ(relay.wait_text("close:500"), "close:500");
    relay.send_text("crd:1 500 65536");
    relay.send_text("sclose:500");
    std::this_thread::sleep_for(300ms);
    const auto texts = relay.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "close:500"), 1);
    service.join();
}

TEST_F(FlowControl, WithoutTheRelayItRunsAsTheOriginalProtocol)
{
    // A relay that does not answer "cap:": its first message settles it.
    start(record_for(relay.port()), false);
    relay.send_text("cfg:0 0 5");
    const auto port = map(9);
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));
    const std::string upload(512 * 1024, 'u');
    client.send(upload);
    ASSERT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, to_sharing, id).size() == upload.size(); },
                           10s));
    EXPECT_LE(largest_frame(relay.received(), to_sharing), 1024u);
    for (const auto& t : relay.texts())
        EXPECT_FALSE(t.starts_with("crd:")) << t;
}

TEST_F(FlowControl, WithoutCreditAServiceIsReadWhileDataThatCameBeforeItsConnectIsWritten)
{
    // The peer sends without credit, and much arrives while the service is
    // still being connected. The service answers before it reads on, as a
    // greeting or an echo does: the engine must read the answer while it
    // writes, or each waits for the other for ever.
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4());
    // Small fixed buffers and segments: the kernel takes up a few hundred
    // KiB at most, far less than waits for the connect.
    acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
    acceptor.set_option(asio::socket_base::send_buffer_size(4096));
    acceptor.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>(536));
    acceptor.bind({asio::ip::address_v4::loopback(), 0});
    // A backlog of 0 with one connection queued: the engine's connect waits
    // (its SYN is dropped) until that one is accepted.
    acceptor.listen(0);
    const unsigned short port = acceptor.local_endpoint().port();
    asio::ip::tcp::socket placeholder(io);
    placeholder.connect({asio::ip::address_v4::loopback(), port});

    start(record_sharing(relay.port(), port), false);
    relay.send_text("map:\r\n7,dev1," + std::to_string(port) + ",1,_");
    ASSERT_TRUE(h.sink.wait_count(96013, 1));
    relay.send_text("prc:500 7 devA");
    const auto bytes = [](std::size_t n, unsigned seed) {
        std::string out(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
        return out;
    };
    const std::string upload = bytes(4 << 20, 1);
    const std::string answer = bytes(1 << 20, 2);
    constexpr std::size_t piece = 64 * 1024;
    for (std::size_t at = 0; at < upload.size(); at += piece)
        relay.send_binary(make_frame(to_sharing, 500, std::string_view(upload).substr(at, piece)));
    ASSERT_TRUE(h.wait_line("relay reads paused", 10s)) << "the data waits for the connect";

    asio::ip::tcp::socket s(io);
    std::string received;
    std::atomic<bool> all_read{false};
    std::thread service([&] {
        boost::system::error_code ec;
        asio::ip::tcp::socket first(io);
        acceptor.accept(first, ec);  // the placeholder
        acceptor.accept(s, ec);
        asio::write(s, asio::buffer(answer), ec);
        received.resize(upload.size());
        received.resize(asio::read(s, asio::buffer(received), ec));
        all_read = true;
        char c;
        s.read_some(asio::buffer(&c, 1), ec);  // until the engine closes
    });
    const auto wait_until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        return done();
    };
    const bool answered =
        wait_until([&] { return frame_data(relay.received(), to_mapping, 500).size() >= answer.size(); });
    EXPECT_TRUE(answered) << "the service's answer while the engine still had data for it";
    EXPECT_TRUE(frame_data(relay.received(), to_mapping, 500) == answer);
    EXPECT_TRUE(answered && wait_until([&] { return all_read.load(); }));
    relay.send_text("sclose:500");
    EXPECT_EQ(relay.wait_text("close:500", 10s), "close:500");
    boost::system::error_code ignored;
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);  // a service still blocked lets go
    service.join();
    EXPECT_EQ(received.size(), upload.size());
    EXPECT_TRUE(received == upload);
}

}  // namespace
}  // namespace tunvex::test
