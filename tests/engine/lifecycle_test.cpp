// Connection lifecycle: reconnects, restarts, logout, the listening role,
// and mapped ports that follow the relay connection.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include <gtest/gtest.h>

namespace tunvex::test {
namespace {

bool has_close(const std::vector<Received>& all, const std::string& code)
{
    return std::any_of(all.begin(), all.end(),
                       [&](const auto& r) { return r.kind == Received::Kind::close && r.data == code; });
}

// What both sides saw, for a failure message.
std::string describe(const ScriptedRelay& relay, EngineHarness& h)
{
    std::string out = "relay received:";
    for (const auto& r : relay.received())
        out += " [" + std::to_string(static_cast<int>(r.kind)) + "] " + r.data.substr(0, 40);
    out += "\nengine wrote:";
    for (const auto& line : h.lines())
        out += "\n  " + line;
    return out;
}

int count_texts(const ScriptedRelay& relay, const std::string& prefix)
{
    auto texts = relay.texts();
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) { return t.starts_with(prefix); }));
}

// Each step of a running engine is checked first: the relay sees a log: line, and the sink's 96023
// count reaches one.
TEST(Lifecycle, ReconnectsAfterTheRelayClosesAndReopensMappedPorts)
{
    ScriptedRelay relay;
    EngineHarness h;
    h.start(record_for(relay.port()));
    ASSERT_FALSE(relay.wait_text("log:").empty());
    ASSERT_TRUE(h.sink.wait_count(96023, 1));
    EXPECT_TRUE(h.engine().connected());

    // Mapping index 7 with an empty password and no network access, so only loopback clients are
    // expected to reach it.
    const unsigned short port = free_port();
    h.engine().open_mapping(port, 7, "", false);
    ASSERT_TRUE(h.wait_listeners(1));
    {
        LocalClient c(port);
        ASSERT_TRUE(c.connected());
        // Each accepted local client makes the engine send a prc: request to the relay.
        EXPECT_FALSE(relay.wait_text("prc:").empty());
    }
    EXPECT_FALSE(h.engine().is_port_free(port, 7)) << "a running listener holds its port";

    // Taken before the relay closes, so the reconnect gap below is measured from the close itself.
    const auto closed_at = std::chrono::steady_clock::now();
    relay.close(1000);
    // Waits up to 20 s for the sink's 96024 count; if it never comes, both sides' traffic is
    // printed.
    ASSERT_TRUE(h.sink.wait_count(96024, 1, 20s)) << describe(relay, h);
    EXPECT_TRUE(h.wait_line("on close."));
    EXPECT_TRUE(h.wait_line("to close...0"));
    EXPECT_FALSE(h.engine().connected());
    // A stopped listener leaves its port free for its own mapping only.
    const auto until = std::chrono::steady_clock::now() + 2s;
    // The listener stops asynchronously after the close, so the port is polled every 5 ms for up
    // to 2 s.
    while (!h.engine().is_port_free(port, 7) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(h.engine().is_port_free(port, 7));
    EXPECT_FALSE(LocalClient(port).connected()) << "no listener while the relay is away";

    // Two opened records mean the first connection and the reconnect.
    ASSERT_TRUE(relay.wait([](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.kind == Received::Kind::opened; }) == 2;
    }));
    const auto gap = std::chrono::steady_clock::now() - closed_at;
    // The gap must be at least 400 ms, so a wait is kept between runs. It must also stay under 3
    // s, so the reconnect is not stalled.
    EXPECT_GT(gap, 400ms) << "the wait between runs";
    EXPECT_LT(gap, 3s);
    // The third argument starts the search at record 3, so the first run's log: is not matched
    // again.
    ASSERT_FALSE(relay.wait_text("log:", 5s, 3).empty());
    ASSERT_TRUE(h.sink.wait_count(96023, 2));

    const std::size_t mark = relay.count();
    LocalClient again(port);
    ASSERT_TRUE(again.connected()) << "the same port accepts after the reconnect";
    // Searching from mark ignores every prc: sent before the reconnect.
    const auto prc = relay.wait_text("prc:", 5s, mark);
    // Index 7 followed by an empty password leaves the trailing blank.
    EXPECT_TRUE(prc.ends_with(" 7 ")) << prc;
    // The last record arrived on the relay's second connection, not the closed first one.
    EXPECT_EQ(relay.received().back().connection, 2);
}

TEST(Lifecycle, RetriesWhileTheRelayIsDown)
{
    // Nothing listens on this port yet, so each connect attempt fails.
    const unsigned short port = free_port();
    EngineHarness h;
    h.start(record_for(port));
    // Fail wait 300 ms plus restart wait 500 ms per attempt.
    ASSERT_TRUE(h.sink.wait_count(96024, 3, 5s));
    EXPECT_TRUE(h.wait_line("err:"));
    // One connect line per attempt, each naming the same host and port.
    EXPECT_GE(h.count_lines("connect ->127.0.0.1:" + std::to_string(port)), 3);

    // The relay starts only now on the port the engine keeps retrying, so a later attempt logs in.
    ScriptedRelay relay(port);
    EXPECT_EQ(relay.wait_text("log:", 5s), "log:dev1 _ _ _ 5 0");
    EXPECT_TRUE(h.sink.wait_count(96023, 1));
}

TEST(Lifecycle, StatusPollingWaitsForTheConnection)
{
    const unsigned short port = free_port();
    auto timings = fast_timings();
    timings.run_timer_period = 20ms;  // many ticks within each attempt's fail wait
    EngineHarness h(timings);
    // Set before start, so polling is active from the first tick.
    h.engine().set_status_polling(true);
    h.start(record_for(port));
    // The second attempt has failed: the first one's fail wait has passed.
    ASSERT_TRUE(h.sink.wait_count(96024, 2, 10s));
    // No send is attempted while no connection exists, even with polling on.
    EXPECT_EQ(h.count_lines("send failed"), 0);

    ScriptedRelay relay(port);
    EXPECT_EQ(relay.wait_text("qry:status", 10s), "qry:status") << "polled once connected";
}

TEST(Lifecycle, RestartLogsOutAndReconnectsWithoutTheWait)
{
    ScriptedRelay relay;
    auto timings = fast_timings();
    timings.restart_wait_step = 1s;  // an ordinary reconnect would take five seconds
    EngineHarness h(timings);
    h.start(record_for(relay.port()));
    ASSERT_FALSE(relay.wait_text("log:").empty());

    // Timed from the restart request, so the restart is shown to skip the 5 s reconnect wait.
    const auto asked = std::chrono::steady_clock::now();
    h.engine().restart_engine(record_for(relay.port(), "dev2"));
    EXPECT_EQ(relay.wait_text("log:dev2", 4s), "log:dev2 _ _ _ 5 0");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    // The restart sends exactly one logout before closing with 1000.
    EXPECT_EQ(count_texts(relay, "logout"), 1);
    EXPECT_TRUE(has_close(relay.received(), "1000"));
    EXPECT_EQ(h.engine().device_id(), "dev2");
    EXPECT_EQ(h.sink.count(96024), 0) << "a close asked for is not a lost connection";
}

TEST(Lifecycle, RestartFromAMalformedAddress)
{
    // record_for(0) gives port 0; with hostip "::1" the engine cannot form a connection and logs
    // why.
    auto bad = record_for(0);
    bad.hostip = "::1";  // "::1:8109" cannot be a relay address
    EngineHarness h;
    h.start(bad);
    ASSERT_TRUE(h.wait_line("could not create connection because: "));

    ScriptedRelay relay;
    h.engine().post_command("requiremap");
    // A command with no connection is reported in a log line rather than dropped silently.
    EXPECT_TRUE(h.wait_line("send failed: not connected"));
    // A restart with a valid record recovers from the failed start.
    h.engine().restart_engine(record_for(relay.port()));
    EXPECT_FALSE(relay.wait_text("log:").empty());
}

TEST(Lifecycle, LogOutAndStopEndsTheEngine)
{
    ScriptedRelay relay;
    // Held by pointer so the harness can be destroyed mid-test and its shutdown timed.
    auto h = std::make_unique<EngineHarness>();
    h->start(record_for(relay.port()));
    ASSERT_FALSE(relay.wait_text("log:").empty());
    h->engine().post_command("requiremap");
    ASSERT_FALSE(relay.wait_text("requiremap").empty());

    h->engine().log_out_and_stop();
    EXPECT_FALSE(relay.wait_text("logout").empty());
    EXPECT_TRUE(relay.wait([](const auto& all) { return has_close(all, "1000"); }));
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the harness must return within 1 s once logout and the close have been sent.
    h.reset();  // joins run_engine
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(Lifecycle, ListeningRoleServesTheLatestPeer)
{
    auto timings = fast_timings();
    timings.run_timer_period = 250ms;
    EngineHarness h(timings);
    // Relay port 0 with a listenport: the engine waits for relays to connect to it instead of
    // dialing out.
    auto record = record_for(0);
    record.listenport = free_port();
    record.pinginter = 1;
    h.start(record);
    ASSERT_TRUE(h.wait_line("start listen:"));

    // These relays dial the engine rather than listening themselves.
    ScriptedRelay first{ScriptedRelay::NoListen{}};
    ASSERT_TRUE(first.connect_to(static_cast<unsigned short>(record.listenport))) << "listening once it says so";
    // The trailing 1 here differs from the 5 seen in the dialing role.
    EXPECT_EQ(first.wait_text("log:"), "log:dev1 _ _ _ 1 0");
    first.send_text("test");
    EXPECT_TRUE(h.wait_line("testcnt:1"));
    EXPECT_TRUE(first.wait([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& r) { return r.kind == Received::Kind::pong; });
    })) << "the listening role keeps alive with unsolicited pongs";

    ScriptedRelay second{ScriptedRelay::NoListen{}};
    ASSERT_TRUE(second.connect_to(static_cast<unsigned short>(record.listenport)));
    EXPECT_FALSE(second.wait_text("log:").empty());
    h.engine().post_command("requiremap");
    EXPECT_FALSE(second.wait_text("requiremap").empty()) << "sends go to the latest connection";

    // The first peer leaves while the second is still connected.
    first.close(1000);
    // Gives the engine time to react to the close before the log lines are checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.count_lines("on close."), 0) << "an older peer leaving does not end the run";
    EXPECT_TRUE(h.engine().connected());
    h.engine().post_command("still");
    EXPECT_FALSE(second.wait_text("still").empty());
}

}  // namespace
}  // namespace tunvex::test
