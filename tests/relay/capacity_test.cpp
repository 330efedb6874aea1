// What keeps a relay of many devices affordable: the session cap as a
// setting, map lists without long-gone devices, gathered map-list pushes,
// and the store's writes that may not wait.
#include "relay_fixture.hpp"

#include "relay/sqlite_database.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A database prepared before the relay starts.
class Prepared : public ::testing::Test {
protected:
    std::string db_path() const { return (dir.path() / "relay.db").string(); }
    void sql(const std::string& statement)
    {
        { SqliteStore store(db_path()); }  // creates the schema
        SqliteDatabase db(db_path());
        db.exec(statement.c_str());
    }
    void start(RelayOptions options = fast_options()) { relay = std::make_unique<TestRelay>(db_path(), options); }

    TempDir dir;
    std::unique_ptr<TestRelay> relay;
    TestNet net;
};

TEST_F(Prepared, TheSessionCapIsASettingAndLogsWhenItBites)
{
    sql("UPDATE limits SET sessions_per_device = 2");
    start();
    TestDevice sharer(net, relay->port());
    TestDevice mapper(net, relay->port());
    const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
    mapper.login("mapper");
    ASSERT_TRUE(mapper.send("dvs:sharer"));
    ASSERT_EQ(mapper.expect("ope:"), "ope:96014");
    auto request = [&](int s) { return mapper.send("prc:" + std::to_string(s) + ' ' + std::to_string(index) + " _"); };

    for (int s : {1, 2}) {
        ASSERT_TRUE(request(s));
        ASSERT_FALSE(sharer.expect("prc:").empty());
    }
    for (int s : {3, 4}) {
        ASSERT_TRUE(request(s));
        EXPECT_EQ(mapper.expect("close:"), "close:" + std::to_string(s));
    }
    EXPECT_TRUE(relay->wait_log("session cap: mapper holds 2 sessions")) << relay->log();
    EXPECT_EQ(count_of(relay->log(), "session cap:"), 1u) << relay->log();  // once, not per refusal

    // Below the cap again: admitted, and the next refusal is logged anew.
    ASSERT_TRUE(mapper.send("sclose:1"));
    ASSERT_FALSE(sharer.expect("sclose:").empty());
    ASSERT_TRUE(request(5));
    EXPECT_FALSE(sharer.expect("prc:").empty());
    ASSERT_TRUE(request(6));
    EXPECT_EQ(mapper.expect("close:"), "close:6");
    EXPECT_TRUE(relay->wait_log("session cap: mapper holds 2 sessions")) << relay->log();
    EXPECT_EQ(count_of(relay->log(), "session cap:"), 2u) << relay->log();
}

TEST_F(Prepared, MapListsLeaveOutDevicesOfflineBeyondTheRetentionButKeepTheirIndexes)
{
    const std::int64_t day = 24 * 3600;
    int old_index = 0;
    {
        SqliteStore store(db_path());
        RelaySettings settings;
        settings.devices_visible = true;
        store.save_settings(settings);
        old_index = store.save_device({"old", "", "", 0, 5, now_seconds() - 31 * day, {}}, {{22, 1, 0, 0, "", ""}})
                        .at(0)
                        .map_index;
        store.save_device({"recent", "", "", 0, 5, now_seconds() - 29 * day, {}}, {{22, 1, 0, 0, "", ""}});
        store.save_device({"nearly", "", "", 0, 5, now_seconds() - 3 * day, {}}, {{22, 1, 0, 0, "", ""}});
    }
    sql("UPDATE limits SET map_retention_days = 30");
    start();
    TestDevice viewer(net, relay->port());
    const auto list = viewer.login("viewer");
    EXPECT_EQ(index_of(list, "old", 22), 0) << list;
    EXPECT_NE(index_of(list, "recent", 22), 0) << list;
    EXPECT_NE(index_of(list, "nearly", 22), 0) << list;

    // Back online, it is listed again under the index it always had.
    TestDevice old(net, relay->port());
    EXPECT_EQ(index_of(old.login("old", share(22)), "old", 22), old_index);
    EXPECT_EQ(index_of(viewer.expect("map:", 10s), "old", 22), old_index);
}

TEST_F(Prepared, ListsPushedToWatchersAreGatheredOverTheInterval)
{
    sql("UPDATE settings SET devices_visible = 1");
    auto options = fast_options();
    // Long enough that the logins below land in one interval even on a loaded machine.
    options.timing.map_push_interval = 3s;
    start(options);
    TestDevice watcher(net, relay->port());
    watcher.login("watcher");
    std::vector<std::unique_ptr<TestDevice>> others;
    for (const char* id : {"dev1", "dev2", "dev3"}) {
        others.push_back(std::make_unique<TestDevice>(net, relay->port()));
        // Its own list is the answer to its login and comes at once.
        EXPECT_NE(index_of(others.back()->login(id, share(22)), id, 22), 0);
    }
    // One list with all three, not one per login.
    const auto pushed = watcher.expect("map:", 10s);
    for (const char* id : {"dev1", "dev2", "dev3"})
        EXPECT_NE(index_of(pushed, id, 22), 0) << pushed;
    EXPECT_TRUE(watcher.quiet("map:", 500ms));
}

TEST_F(Prepared, WhatTheLoginConfirmsIsCommittedBeforeTheAnswer)
{
    start();
    TestDevice device(net, relay->port());
    const int index = index_of(device.login("dev1", share(3389)), "dev1", 3389);
    ASSERT_NE(index, 0);
    // Another connection, as after a crash: the index is already on disk.
    SqliteDatabase db(db_path());
    SqliteStatement q(db.handle(), "SELECT map_index FROM services WHERE device_id = 'dev1' AND port = 3389");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.int64(0), index);
}

}  // namespace
}  // namespace tunvex::relay::test
