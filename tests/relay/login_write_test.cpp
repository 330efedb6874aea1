// A login that changes what is stored: the relay answers only once the store
// committed it, and serves every other device while the write is under way.
#include "latched_store.hpp"

#include "relay/sqlite_database.hpp"

#include <gtest/gtest.h>


namespace tunvex::relay::test {
namespace {

class LoginWrite : public ::testing::Test, protected LatchedRelay {
protected:
    TestNet net;

    // The device's row as another connection to the database sees it.
    std::optional<std::string> stored_name(const std::string& id)
    {
        SqliteDatabase other(db);
        SqliteStatement q(other.handle(), "SELECT name FROM devices WHERE id = ?1");
        q.bind(1, id);
        return q.step() ? std::optional(q.text(0)) : std::nullopt;
    }
    bool wait_held(std::size_t n) { return held_within(net, *store, n); }
};

TEST_F(LoginWrite, TheAnswerWaitsForTheCommitWhileOthersAreServed)
{
    TestDevice known(net, relay->port());
    known.login("known", share(22));
    TestDevice watcher(net, relay->port());
    watcher.login("watcher");
    ASSERT_TRUE(watcher.send("dvs:known"));
    ASSERT_EQ(watcher.expect("ope:"), "ope:96014");
    watcher.expect("map:");
    store->close();

    TestDevice fresh(net, relay->port());
    ASSERT_TRUE(fresh.send("log:fresh " + share(22) + " _ first 5 0"));
    ASSERT_TRUE(wait_held(1));
    // The relay thread is not waiting for the disk: another device is answered.
    ASSERT_TRUE(watcher.send("requiremap"));
    EXPECT_FALSE(watcher.expect("map:").empty());
    EXPECT_TRUE(fresh.quiet("")) << "answered before the write committed";
    EXPECT_EQ(stored_name("fresh"), std::nullopt);

    // A changed re-announce of a device already online waits the same way;
    // meanwhile the others see its old services.
    ASSERT_TRUE(known.send("log:known " + share(23) + " _ renamed 5 0"));
    ASSERT_TRUE(wait_held(2));
    ASSERT_TRUE(watcher.send("requiremap"));
    const std::string before = watcher.expect("map:");
    EXPECT_NE(index_of(before, "known", 22), 0);
    EXPECT_EQ(index_of(before, "known", 23), 0);

    store->open();
    EXPECT_EQ(fresh.expect("cfg:"), "cfg:0 0 5");
    // Committed before the answer: the row is there once the answer is.
    EXPECT_EQ(stored_name("fresh"), "first");
    EXPECT_NE(index_of(fresh.expect("map:"), "fresh", 22), 0);
    EXPECT_NE(index_of(known.current_map(), "known", 23), 0);
    EXPECT_EQ(stored_name("known"), "renamed");
}

// Writes of one device complete in the order they came: the later
// registration is what the relay and the database hold, also when it
// repeats what was stored before the first write.
TEST_F(LoginWrite, RegistrationsOfOneDeviceApplyInOrder)
{
    TestDevice first(net, relay->port());
    first.login("dev1", share(22), "_", 0, "before");
    first.close();
    ASSERT_TRUE(relay->wait_log("logout dev1"));
    store->close();

    TestDevice changed(net, relay->port());
    ASSERT_TRUE(changed.send("log:dev1 " + share(22) + " _ after 5 0"));
    ASSERT_TRUE(wait_held(1));
    TestDevice repeated(net, relay->port());
    ASSERT_TRUE(repeated.send("log:dev1 " + share(22) + " _ before 5 0"));
    ASSERT_TRUE(wait_held(2)) << "a repeat behind a pending write must wait for it";
    store->open();

    EXPECT_EQ(changed.expect("cfg:"), "cfg:0 0 5") << relay->log();
    EXPECT_EQ(repeated.expect("cfg:"), "cfg:0 0 5");
    EXPECT_TRUE(changed.wait_closed().has_value()) << "the later login replaces the earlier";
    EXPECT_FALSE(repeated.closed());
    EXPECT_EQ(map_lines(repeated.current_map()).at(0).at(4), "before");
    EXPECT_EQ(stored_name("dev1"), "before");
}

// A connection that leaves while its write is under way never comes online.
TEST_F(LoginWrite, ADeviceGoneBeforeTheCommitStaysOffline)
{
    TestDevice watcher(net, relay->port());
    ASSERT_TRUE(watcher.send("qry:setcfg " + std::to_string(relay->port()) + " -1 1 0 0 5 0 0 "));
    ASSERT_EQ(watcher.expect("qry:"), "qry:setcfg");
    watcher.login("watcher");
    store->close();
    {
        TestDevice gone(net, relay->port());
        ASSERT_TRUE(gone.send("log:gone " + share(22) + " _ _ 5 0"));
        ASSERT_TRUE(wait_held(1));
        EXPECT_TRUE(gone.close_handshake());
    }
    store->open();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!stored_name("gone") && std::chrono::steady_clock::now() < deadline)
        net.run_for(5ms);
    ASSERT_TRUE(stored_name("gone").has_value());
    const auto lines = map_lines(watcher.current_map());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][1], "gone");
    EXPECT_EQ(lines[0][5], "0") << "shown as offline";
    EXPECT_EQ(relay->log().find("login gone"), std::string::npos) << relay->log();
}

// A write the store refuses is refused to the device, which may try again;
// the relay goes on.
TEST_F(LoginWrite, ARefusedWriteIsRefusedToTheDevice)
{
    store->refuse();
    TestDevice d(net, relay->port());
    ASSERT_TRUE(d.send("log:dev1 " + share(22) + " _ _ 5 0"));
    EXPECT_EQ(d.expect("toe:"), "toe:0,设备信息无法保存，请稍后重试");
    EXPECT_TRUE(d.wait_closed().has_value());
    EXPECT_TRUE(relay->wait_log("the store refused the registration of dev1")) << relay->log();
    EXPECT_EQ(relay->log().find("login dev1"), std::string::npos);
}

}  // namespace
}  // namespace tunvex::relay::test
