// Limits against guessing and floods, and secrets at rest: the connection
// gate and the attempt limit on their own (time injected), then through a
// real relay: admin-password tries and new connections from one address;
// relay.db and its companions readable by their owner only.
#include "relay_fixture.hpp"

#include "protocol/attempt_limit.hpp"
#include "protocol/group_record.hpp"
#include "relay/connection_gate.hpp"
#include "relay/sqlite_database.hpp"

#include <sys/stat.h>

namespace tunvex::relay::test {
namespace {

using clock = std::chrono::steady_clock;
namespace ip = boost::asio::ip;

TEST(ConnectionGate, BurstThenRateForEachSource)
{
    ConnectionGate gate(2.0, 3);
    const auto t0 = clock::time_point{} + 100s;
    const auto a = ip::make_address("192.0.2.1"), b = ip::make_address("192.0.2.2");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gate.check(a, t0), ConnectionGate::Verdict::admit) << i;
    EXPECT_EQ(gate.check(a, t0), ConnectionGate::Verdict::refuse_first);
    EXPECT_EQ(gate.check(a, t0), ConnectionGate::Verdict::refuse);
    // Another address has its own bucket.
    EXPECT_EQ(gate.check(b, t0), ConnectionGate::Verdict::admit);
    // Two a second: one more after half a second, not two.
    EXPECT_EQ(gate.check(a, t0 + 500ms), ConnectionGate::Verdict::admit);
    EXPECT_EQ(gate.check(a, t0 + 500ms), ConnectionGate::Verdict::refuse_first);
    // The same IPv4 address over the dual-stack listener counts as itself.
    EXPECT_EQ(gate.check(ip::make_address("::ffff:192.0.2.1"), t0 + 500ms), ConnectionGate::Verdict::refuse);
}

TEST(ConnectionGate, IPv6AddressesOfOneSubscriberShareABucket)
{
    // One /64 holds more addresses than any table: counted per address, a
    // single subscriber could open unlimited connections.
    ConnectionGate gate(1.0, 2);
    const auto t0 = clock::time_point{} + 100s;
    EXPECT_EQ(gate.check(ip::make_address("2001:db8:1:2::1"), t0), ConnectionGate::Verdict::admit);
    EXPECT_EQ(gate.check(ip::make_address("2001:db8:1:2::2"), t0), ConnectionGate::Verdict::admit);
    EXPECT_NE(gate.check(ip::make_address("2001:db8:1:2:ffff::3"), t0), ConnectionGate::Verdict::admit);
    EXPECT_EQ(gate.check(ip::make_address("2001:db8:1:3::1"), t0), ConnectionGate::Verdict::admit);
}

TEST(ConnectionGate, MemoryStaysBoundedUnderManySources)
{
    ConnectionGate gate(10.0, 5);
    auto t = clock::time_point{} + 100s;
    for (std::uint32_t i = 0; i < 50000; ++i) {
        gate.check(ip::address_v4(0x0A000000u + i), t);
        t += 1ms;  // each source's bucket is full again 0.1 s later
    }
    EXPECT_LT(gate.tracked(), 10000u);
}

TEST(AttemptLimit, SlidingWindowPerKey)
{
    protocol::AttemptLimit<std::string> limit(3, 60s);
    const auto t0 = clock::time_point{} + 1000s;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limit.try_once("a", t0 + std::chrono::seconds(i)));
    EXPECT_FALSE(limit.try_once("a", t0 + 59s));
    EXPECT_TRUE(limit.try_once("b", t0 + 59s));
    // The first try leaves the window at 60 s, the next ones one by one.
    EXPECT_TRUE(limit.try_once("a", t0 + 60s));
    EXPECT_FALSE(limit.try_once("a", t0 + 60s));
    EXPECT_TRUE(limit.try_once("a", t0 + 61s));
}

std::string gpc(const std::string& id, const std::string& password)
{
    Tunvex::GroupInfo g{id, "Team", "d", false, "joinpw", 5, password};
    return protocol::encode_group_record("gpc:", g);
}

TEST(GuardedRelay, AdminPasswordTriesAreLimitedPerDeviceAndPerAddress)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice owner(net, relay.port());
    owner.login("owner");
    ASSERT_TRUE(owner.send(gpc("org1", "rightpw")));
    ASSERT_EQ(owner.expect("ope:"), "ope:96001");

    TestDevice guesser(net, relay.port());
    guesser.login("guesser");
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(guesser.send("gpm:org1 guess" + std::to_string(i)));
        EXPECT_EQ(guesser.expect("ope:"), "ope:96005") << i;
    }
    // The sixth try is refused unchecked, even with the right password.
    ASSERT_TRUE(guesser.send("gpm:org1 rightpw"));
    EXPECT_EQ(guesser.expect("ope:", 5s), "ope:96005");
    // A second device ID from the same address gets no fresh tries either.
    TestDevice helper(net, relay.port());
    helper.login("helper");
    ASSERT_TRUE(helper.send("gpm:org1 rightpw"));
    EXPECT_EQ(helper.expect("ope:", 5s), "ope:96005");
}

TEST(GuardedRelay, NewConnectionsFromOneAddressAreLimited)
{
    TempDir dir;
    const auto db = dir.path() / "relay.db";
    {
        SqliteStore store(db.string());  // creates the schema with its defaults
        EXPECT_EQ(store.guard_limits(), GuardLimits{});
        SqliteDatabase raw(db.string());
        // A burst of 5 and hardly any refill while the test runs.
        raw.exec("UPDATE limits SET connections_per_second = 0.01, connection_burst = 5");
    }
    TestRelay relay(db);
    TestNet net;
    int opened = 0, refused = 0;
    std::vector<std::unique_ptr<TestDevice>> open;
    for (int i = 0; i < 20; ++i) {
        try {
            open.push_back(std::make_unique<TestDevice>(net, relay.port()));
            ++opened;
        } catch (const std::exception&) {
            ++refused;  // closed before the WebSocket handshake
        }
    }
    EXPECT_EQ(opened, 5);
    EXPECT_EQ(refused, 15);
    // Said once, not once per refused connection.
    const auto log = relay.log();
    const auto first = log.find("refusing new connections from 127.0.0.1");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("refusing new connections", first + 1), std::string::npos);
    // The connections let in work as ever.
    open.front()->login("dev1");
}

mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(StoreFiles, DatabaseAndItsCompanionsAreOwnerOnly)
{
    const mode_t old_mask = ::umask(022);
    TempDir dir;
    const auto db = dir.path() / "relay.db";
    {
        SqliteStore store(db.string());
        store.bind_device_key("dev1", std::string(64, 'a'));
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode_of(db.string() + suffix), 0600u) << suffix;
    }
    // Files an older relay left readable by everyone are narrowed at the next start.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (std::filesystem::exists(db.string() + suffix))
            ::chmod((db.string() + suffix).c_str(), 0644);
    {
        SqliteStore store(db.string());
        EXPECT_EQ(store.device_key("dev1"), std::string(64, 'a'));
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode_of(db.string() + suffix), 0600u) << suffix;
    }
    ::umask(old_mask);
}

}  // namespace
}  // namespace tunvex::relay::test
