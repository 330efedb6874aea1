// The rules a connection lives by: the idle limit counted from its last
// complete message, a log-in soon after the handshake, pings answered while
// the device's output waits, a receiver that holds its senders for too long,
// and routes a sharing device never answers.
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

using clock = std::chrono::steady_clock;

// Ping interval 5 s: (3 × 5 + 5) units of idle limit.
constexpr auto idle_unit = 50ms;
constexpr auto idle_limit = idle_unit * 20;

RelayOptions rule_options()
{
    RelayOptions o = fast_options();
    o.timing.idle_unit = idle_unit;
    o.timing.login_timeout = 1s;
    return o;
}

// Logs `device` in as `id` and has it add "sharer", so that it may map the sharer's services.
void log_in_beside_sharer(TestDevice& device, const std::string& id)
{
    device.login(id);
    ASSERT_TRUE(device.send("dvs:sharer"));
    device.expect("map:");
}

// Runs the devices' loop until `device` is closed; returns how long that took.
std::optional<clock::duration> time_to_close(TestNet& net, TestDevice& device, clock::duration limit,
                                             const std::function<void()>& meanwhile = {})
{
    const auto start = clock::now();
    while (!device.closed() && clock::now() - start < limit) {
        net.run_for(20ms);
        if (meanwhile)
            meanwhile();
    }
    if (!device.closed())
        return std::nullopt;
    return clock::now() - start;
}

TEST(ConnectionRules, IdleLimitCountsFromTheLastCompleteMessage)
{
    // A silent device goes after the limit, not twice the limit; one that
    // trickles a byte now and then never completes a message and goes too.
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db", rule_options());
    TestNet net;
    TestDevice silent(net, relay.port());
    silent.login("silent");
    const auto silent_for = time_to_close(net, silent, 10 * idle_limit);
    ASSERT_TRUE(silent_for);
    EXPECT_GE(*silent_for, idle_limit - 100ms);
    EXPECT_LT(*silent_for, idle_limit + 600ms) << "cut only after twice its limit";

    TestDevice trickler(net, relay.port());
    trickler.login("trickler");
    // The first bytes of a masked binary frame of 200 bytes, one at a time.
    const std::string header("\x82\xfe\x00\xc8\x01\x02\x03\x04", 8);
    std::size_t next = 0;
    auto last_byte = clock::now();
    const auto trickled_for = time_to_close(net, trickler, 10 * idle_limit, [&] {
        if (clock::now() - last_byte >= idle_limit / 4 && next < header.size()) {
            last_byte = clock::now();
            trickler.send_raw(header.substr(next++, 1), 1s);
        }
    });
    ASSERT_TRUE(trickled_for) << "a trickle of bytes kept the connection alive";
    EXPECT_LT(*trickled_for, idle_limit + 600ms);
    EXPECT_TRUE(relay.wait_log("logout trickler from 127.0.0.1")) << relay.log();
}

TEST(ConnectionRules, AConnectionMustLogInSoon)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db", rule_options());
    TestNet net;
    TestDevice quiet(net, relay.port());
    // Pings count as activity, but not as a log-in.
    const auto cut_after = time_to_close(net, quiet, 10s, [&] { quiet.ping(1s); });
    ASSERT_TRUE(cut_after);
    EXPECT_GE(*cut_after, 900ms);
    EXPECT_LT(*cut_after, 1600ms);
}

TEST(ConnectionRules, PingsAreAnsweredWhileTheDeviceOutputWaits)
{
    // The sharer stops reading while the mapper floods it: the relay's output
    // to it fills up and texts for it queue behind that. Its pings must still
    // be read (and answered): it is alive and stays logged in.
    TempDir dir;
    RelayOptions options = rule_options();
    options.timing.hold_limit = 60s;
    // A longer idle limit than the other rules use: the sharer sends nothing
    // while its output is being filled, which takes a while on a loaded machine.
    options.timing.idle_unit = 200ms;
    const auto sharer_idle_limit = options.timing.idle_unit * 20;
    TestRelay relay(dir.path() / "relay.db", options);
    TestNet net;
    TestDevice sharer(net, relay.port());
    TestDevice mapper(net, relay.port());
    TestDevice third(net, relay.port());
    const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
    log_in_beside_sharer(mapper, "mapper");
    log_in_beside_sharer(third, "third");
    ASSERT_TRUE(mapper.send("prc:1 " + std::to_string(index) + ' '));
    sharer.expect("prc:");
    sharer.pause_reading();
    const std::string chunk(60000, 'f');
    const int sent = mapper.flood(2, 1, chunk, 1000);
    ASSERT_TRUE(relay.wait_log("back-pressure: pausing reads from")) << relay.log();
    // Texts for the sharer now wait behind the frames.
    ASSERT_TRUE(third.send("prc:3 " + std::to_string(index) + ' ')) << third.closed() << relay.log();

    const auto start = clock::now();
    while (clock::now() - start < sharer_idle_limit * 3 / 2) {
        net.run_for(100ms);
        ASSERT_TRUE(sharer.ping(1s)) << (sharer.closed() ? "closed by the relay" : "ping not written");
    }
    EXPECT_FALSE(sharer.closed());
    EXPECT_EQ(relay.log().find("logout sharer"), std::string::npos) << relay.log();

    // It reads again: everything arrives, the texts behind the frames too.
    sharer.resume_reading();
    std::size_t got = 0;
    ASSERT_TRUE(net.run_until([&] {
        for (auto& f : sharer.take_frames())
            got += f.data.size() - 9;
        return got == static_cast<std::size_t>(sent + 1) * chunk.size();  // the one that waited too
    }, 20s)) << got << " of " << (sent + 1) * chunk.size();
    EXPECT_TRUE(sharer.expect("prc:").ends_with(" third "));
}

TEST(ConnectionRules, AReceiverThatHoldsItsSendersTooLongIsCut)
{
    // A device of the original protocol stops reading for good: the device
    // feeding it is held back only for the hold limit, then the stalled
    // device goes and the feeder talks to others again.
    TempDir dir;
    RelayOptions options = rule_options();
    options.timing.idle_unit = 1s;  // the idle rule stays out of the way
    options.timing.hold_limit = 1s;
    TestRelay relay(dir.path() / "relay.db", options);
    TestNet net;
    TestDevice sharer(net, relay.port());
    TestDevice stalled(net, relay.port());
    TestDevice other(net, relay.port());
    const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
    log_in_beside_sharer(stalled, "stalled");
    log_in_beside_sharer(other, "other");
    ASSERT_TRUE(stalled.send("prc:1 " + std::to_string(index) + ' '));
    const auto to_stalled = std::stoull(sharer.expect("prc:").substr(4));
    ASSERT_TRUE(other.send("prc:2 " + std::to_string(index) + ' '));
    const auto to_other = std::stoull(sharer.expect("prc:", 3s).substr(4));
    stalled.pause_reading();
    sharer.flood(1, to_stalled, std::string(60000, 'd'), 1000);
    ASSERT_TRUE(relay.wait_log("back-pressure: pausing reads from")) << relay.log();
    EXPECT_TRUE(relay.wait_log("logout stalled", 10s)) << relay.log();
    EXPECT_TRUE(relay.wait_log("held its senders back for 1 s")) << relay.log();
    EXPECT_EQ(relay.call([](RelayServer& r) { return r.metrics().traffic.backpressure_disconnects; }), 1u);
    // The sharer is read again (its last write goes out): its frames for the
    // other session arrive.
    ASSERT_TRUE(sharer.wait_writable(10s));
    ASSERT_TRUE(sharer.send_frame(1, to_other, "free again")) << relay.log();
    std::optional<std::string> frame;
    while ((frame = other.next_frame(5s)) && frame->substr(9) != "free again") {
    }
    ASSERT_TRUE(frame);
}

TEST(ConnectionRules, RoutesTheSharerNeverAnswersEnd)
{
    TempDir dir;
    RelayOptions options = rule_options();
    options.timing.idle_unit = 1s;
    options.timing.unanswered_route_limit = 1s;
    TestRelay relay(dir.path() / "relay.db", options);
    TestNet net;
    TestDevice sharer(net, relay.port());
    TestDevice mapper(net, relay.port());
    const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
    log_in_beside_sharer(mapper, "mapper");
    // Session 1 the sharer answers with data; session 2 it keeps quiet about.
    ASSERT_TRUE(mapper.send("prc:1 " + std::to_string(index) + ' '));
    const auto answered = std::stoull(sharer.expect("prc:").substr(4));
    ASSERT_TRUE(sharer.send_frame(1, answered, "hello"));
    ASSERT_TRUE(mapper.send("prc:2 " + std::to_string(index) + ' '));
    const auto ignored = std::stoull(sharer.expect("prc:").substr(4));
    EXPECT_EQ(mapper.expect("close:", 5s), "close:2");
    EXPECT_EQ(sharer.expect("sclose:", 3s), "sclose:" + std::to_string(ignored));
    EXPECT_TRUE(relay.wait_log("never answered")) << relay.log();
    ASSERT_TRUE(mapper.send_frame(2, 1, "still routed"));
    std::optional<std::string> frame;
    while ((frame = sharer.next_frame(3s)) && frame->substr(9) != "still routed") {
    }
    EXPECT_TRUE(frame);
    EXPECT_TRUE(mapper.quiet("close:1", 300ms));
}

}  // namespace
}  // namespace tunvex::relay::test

namespace tunvex::relay::test {
namespace {

// The accept loop holds its listener, not the server: once the server is
// gone its port takes no connection, and what it left on the loop runs
// without touching it.
TEST(RelayLifetime, AServerThatGoesAwayStopsListeningAtOnce)
{
    TempDir dir;
    std::ostringstream out;
    RelayLog log(out);
    SqliteStore store((dir.path() / "relay.db").string());
    boost::asio::io_context io;
    unsigned short port = 0;
    {
        RelayServer server(io, store, log, fast_options());
        server.start();
        port = server.port();
        io.poll();
    }
    ASSERT_NE(port, 0);
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket client(client_io);
    boost::system::error_code ec;
    client.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_TRUE(ec) << "the port still took a connection after its server went";
    io.run_for(200ms);
    EXPECT_TRUE(io.stopped()) << "something of the server still waits on the loop";
}

}  // namespace
}  // namespace tunvex::relay::test
