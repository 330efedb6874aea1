// Failover between relay nodes, with real tunvexserver processes: an engine
// given several relay addresses moves on to the next one when its relay dies
// or refuses, and wraps round to the first.
#include "child_process.hpp"
#include "engine/relay_rotation.hpp"
#include "engine_harness.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

namespace tunvex::test {
namespace {

const std::filesystem::path bin(TUNVEX_BIN_DIR);

// A device's keep-alive bound at the relay: 3 × its ping interval of 5 s + 5 s.
constexpr auto keep_alive_bound = 20s;

// The waits between rounds are far longer than any wait of these tests: a
// reconnect they see comes from trying the next address at once.
EngineTimings failover_timings()
{
    EngineTimings t = fast_timings();
    t.fail_wait = 10min;
    t.restart_wait_steps = 1;
    t.restart_wait_step = 10min;
    return t;
}

class Relay {
public:
    // `port` 0: any free port.
    Relay(const temp_folder& folder, const std::string& name, unsigned short port = 0)
    {
        const auto dir = folder.path() / name;
        std::filesystem::create_directories(dir);
        process_ = std::make_unique<ChildProcess>(bin / "tunvexserver",
                                                  std::vector<std::string>{"--port", std::to_string(port)}, dir,
                                                  dir / "relay.log");
        port_ = relay_port(*process_, 10s).value_or(0);
    }
    unsigned short port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    bool wait_login(const std::string& device) const
    {
        return process_->wait_for_output("login " + device + " ", keep_alive_bound);
    }
    void kill() { process_->signal(SIGKILL); }
    std::string output() const { return process_->output(); }

private:
    std::unique_ptr<ChildProcess> process_;
    unsigned short port_ = 0;
};

TEST(Failover, AKilledRelayHandsItsDevicesToTheNextAddress)
{
    temp_folder folder;
    Relay first(folder, "first");
    Relay second(folder, "second");
    ASSERT_NE(first.port(), 0) << first.output();
    ASSERT_NE(second.port(), 0) << second.output();

    EngineHarness harness(failover_timings());
    // The first address takes the port box's port; the second names its own.
    auto record = record_for(first.port(), "failover1");
    record.hostip = "127.0.0.1, " + second.address();
    harness.start(record);
    ASSERT_TRUE(first.wait_login("failover1")) << first.output();
    ASSERT_TRUE(harness.wait_line("relay address in use: " + first.address()));

    first.kill();
    EXPECT_TRUE(harness.wait_line("relay address in use: " + second.address(), keep_alive_bound));
    EXPECT_TRUE(second.wait_login("failover1")) << second.output();
    EXPECT_TRUE(harness.engine().connected());
    EXPECT_GE(harness.sink.count(96024), 1);
}

TEST(Failover, AnAddressThatRefusesIsSkippedAndTheListWrapsRound)
{
    temp_folder folder;
    // Nothing listens at the first address yet.
    const unsigned short first_port = free_port();
    Relay second(folder, "second");
    ASSERT_NE(second.port(), 0) << second.output();

    EngineHarness harness(failover_timings());
    auto record = record_for(second.port(), "failover2");
    record.hostip = "127.0.0.1:" + std::to_string(first_port) + ",127.0.0.1:" + std::to_string(second.port());
    harness.start(record);
    ASSERT_TRUE(second.wait_login("failover2")) << second.output();
    EXPECT_TRUE(harness.wait_line("relay address in use: " + second.address()));
    EXPECT_GE(harness.count_lines("err:"), 1) << "the refused address is logged";

    // The first address comes up; the second dies: round to the first.
    Relay first(folder, "first", first_port);
    ASSERT_EQ(first.port(), first_port) << first.output();
    second.kill();
    EXPECT_TRUE(first.wait_login("failover2")) << first.output();
    EXPECT_TRUE(harness.wait_line("relay address in use: " + first.address(), keep_alive_bound));
}

TEST(RelayRotation, RoundsOfAttempts)
{
    RelayRotation one;
    one.use({"a"});
    EXPECT_FALSE(one.attempt_failed()) << "one address: every failure ends the round";
    EXPECT_FALSE(one.connection_lost()) << "one address: a loss waits as always";
    EXPECT_FALSE(one.take_retry_at_once());
    EXPECT_EQ(one.current(), "a");

    RelayRotation three;
    three.use({"a", "b", "c"});
    EXPECT_TRUE(three.attempt_failed());
    EXPECT_EQ(three.current(), "b");
    three.connected();
    EXPECT_TRUE(three.connection_lost());
    EXPECT_TRUE(three.take_retry_at_once());
    EXPECT_FALSE(three.take_retry_at_once()) << "taken once";
    EXPECT_EQ(three.current(), "c");
    EXPECT_TRUE(three.attempt_failed());
    EXPECT_EQ(three.current(), "a") << "wraps round";
    EXPECT_TRUE(three.attempt_failed());
    EXPECT_FALSE(three.attempt_failed()) << "all three failed since the loss: back off";
    EXPECT_EQ(three.current(), "c");
    EXPECT_TRUE(three.attempt_failed()) << "the next round starts afresh";
    EXPECT_EQ(three.current(), "a");
    EXPECT_TRUE(three.attempt_failed());

    three.use({"a", "b", "c"});
    EXPECT_EQ(three.current(), "b") << "the same list keeps its place";
    three.use({"x", "y"});
    EXPECT_EQ(three.current(), "x") << "a new list starts at its first address";
}

}  // namespace
}  // namespace tunvex::test
