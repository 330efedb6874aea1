// The SQLite store: schema and version, defaults, stable map indexes,
// write-through of every record kind, refusal of a newer schema.
#include "relay_fixture.hpp"

#include "relay/directory.hpp"
#include "relay/sqlite_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tunvex::relay::test {
namespace {

using protocol::ShareAnnouncement;

TEST(SqliteStore, FirstOpenCreatesVersionedSchemaWithDefaultsInWalMode)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    { SqliteStore store(path); EXPECT_EQ(store.settings(), RelaySettings{}); }
    SqliteDatabase db(path);
    SqliteStatement version(db.handle(), "PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.int64(0), SqliteStore::schema_version);
    SqliteStatement mode(db.handle(), "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

TEST(SqliteStore, RefusesADatabaseFromANewerRelay)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    { SqliteStore store(path); }
    { SqliteDatabase db(path); db.exec("PRAGMA user_version = 99"); }
    EXPECT_THROW(SqliteStore store(path), StoreError);
}

TEST(SqliteStore, MapIndexesBelongToTheTripleForEver)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    const ShareAnnouncement rdp{3389, 2, 0, 0, "pc", "192.168.1.5"};
    const ShareAnnouncement ssh{22, 1, 0, 0, "", ""};
    const ShareAnnouncement ssh_other_host{22, 1, 0, 0, "", "10.0.0.2"};
    StoredDevice d{"dev1", "name", "", 0, 5, 100, {}};
    int rdp_index = 0;
    int ssh_index = 0;
    {
        SqliteStore store(path);
        auto shares = store.save_device(d, {rdp, ssh});
        ASSERT_EQ(shares.size(), 2u);
        rdp_index = shares[0].map_index;
        ssh_index = shares[1].map_index;
        EXPECT_NE(rdp_index, ssh_index);
        // Dropping a share and adding a new one never reuses an index.
        shares = store.save_device(d, {ssh_other_host});
        EXPECT_GT(shares[0].map_index, std::max(rdp_index, ssh_index));
        // Another device with the same port gets its own index.
        StoredDevice e{"dev2", "", "", 0, 5, 100, {}};
        EXPECT_NE(store.save_device(e, {ssh})[0].map_index, ssh_index);
    }
    SqliteStore store(path);
    auto shares = store.save_device(d, {ssh, rdp});
    EXPECT_EQ(shares[0].map_index, ssh_index);
    EXPECT_EQ(shares[1].map_index, rdp_index);
    auto devices = store.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "dev1");
    ASSERT_EQ(devices[0].shares.size(), 2u);
    EXPECT_EQ(devices[0].shares[1].share, rdp);
    EXPECT_EQ(devices[0].shares[1].map_index, rdp_index);
}

TEST(SqliteStore, EveryRecordKindSurvivesReopening)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    const StoredOrganization org{"org1", "Team", "two\r\nlines", true, 7, "$argon2id$hash"};
    {
        SqliteStore store(path);
        RelaySettings s;
        s.port = 9000;
        s.device_limit = 3;
        s.devices_visible = true;
        s.device_upload = 1.5;
        s.server_download = 12.5;
        store.save_settings(s);
        store.save_device({"dev1", "n", "org1", 1, 9, 100, {}}, {});
        store.set_last_seen("dev1", 12345);
        store.add_device_link("dev1", "dev2");
        store.add_device_link("dev1", "dev2");
        store.save_organization(org);
        store.join("org1", "dev1", joined);
        store.join("org1", "dev2", waiting);
        store.join("org2", "dev3", banned);
        store.join("org1", "dev3", joined);  // a ban elsewhere stays
        store.set_member_status("org1", "dev2", refused);
        store.join("org2", "dev1", joined);  // moves dev1 out of org1
        store.add_manager("org1", "owner");
        store.add_manager("org2", "owner");
        store.remove_member("org1", "dev3");
    }
    SqliteStore store(path);
    EXPECT_EQ(store.settings().port, 9000);
    EXPECT_EQ(store.settings().device_limit, 3);
    EXPECT_TRUE(store.settings().devices_visible);
    EXPECT_DOUBLE_EQ(store.settings().device_upload, 1.5);
    EXPECT_DOUBLE_EQ(store.settings().server_download, 12.5);
    auto devices = store.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].group_id, "org1");
    EXPECT_EQ(devices[0].access_mode, 1);
    EXPECT_EQ(devices[0].ping_interval, 9);
    EXPECT_EQ(devices[0].last_seen, 12345);
    EXPECT_EQ(store.device_links(), (std::vector<std::pair<std::string, std::string>>{{"dev1", "dev2"}}));
    ASSERT_EQ(store.organizations().size(), 1u);
    EXPECT_EQ(store.organizations()[0], org);
    std::vector<std::tuple<std::string, std::string, int>> members;
    for (const auto& m : store.members())
        members.emplace_back(m.org_id, m.device_id, m.status);
    EXPECT_EQ(members, (std::vector<std::tuple<std::string, std::string, int>>{
                           {"org1", "dev2", refused}, {"org2", "dev3", banned}, {"org2", "dev1", joined}}));
    auto managers = store.managers();
    ASSERT_EQ(managers.size(), 2u);
    EXPECT_EQ(managers[1].org_id, "org2");
}

TEST(SqliteStore, OutsideTextIsStoredAsDataNeverAsSql)
{
    TempDir dir;
    SqliteStore store((dir.path() / "relay.db").string());
    const std::string hostile = "x'); DROP TABLE devices; --";
    store.save_device({"dev1", hostile, hostile, 0, 5, 1, {}}, {{22, 1, 0, 0, hostile, hostile}});
    auto devices = store.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, hostile);
    EXPECT_EQ(devices[0].shares.at(0).share.hostip, hostile);
}


// Last-seen times go to the database from a thread of their own, many at once.
TEST(SqliteStore, LastSeenTimesAreWrittenLaterInBatchesAndNeverMoveBack)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    // A delay far beyond the test: only flushes write.
    SqliteStore store(path, std::chrono::hours(1));
    store.save_device({"dev1", "", "", 0, 5, 100, {}}, {});
    store.save_device({"dev2", "", "", 0, 5, 100, {}}, {});
    auto stored_time = [&](const std::string& id) {
        SqliteDatabase db(path);
        SqliteStatement q(db.handle(), "SELECT last_seen FROM devices WHERE id = ?1");
        q.bind(1, id);
        return q.step() ? q.int64(0) : -1;
    };
    store.set_last_seen("dev1", 300);
    store.set_last_seen("dev1", 200);  // an older time set later
    store.set_last_seen("dev2", 50);   // older than what save_device wrote
    EXPECT_EQ(stored_time("dev1"), 100);  // nothing written on the caller's thread
    store.checkpoint();
    EXPECT_EQ(stored_time("dev1"), 300);
    EXPECT_EQ(stored_time("dev2"), 100);
}

// A reconnect that repeats what is stored writes no device row: only its
// last-seen time, later. A changed registration is written before it returns.
TEST(SqliteStore, RepeatedRegistrationsOnlyTouchTheLastSeenTime)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    SqliteStore store(path, std::chrono::hours(1));
    auto row_of = [&](const std::string& id) {
        SqliteDatabase db(path);
        SqliteStatement q(db.handle(), "SELECT rowid, name FROM devices WHERE id = ?1");
        q.bind(1, id);
        return q.step() ? std::make_pair(q.int64(0), q.text(1)) : std::make_pair(std::int64_t{-1}, std::string());
    };
    Directory directory(store);
    protocol::Registration r{"dev1", {{22, 1, 0, 0, "", ""}}, "", "name", 5, 0};
    const int index = directory.register_device(r, 1000).stored.shares.at(0).map_index;
    const auto first = row_of("dev1");
    ASSERT_NE(first.first, -1);  // committed before register_device returned

    // INSERT OR REPLACE gives the row a new rowid: a same rowid means no write.
    EXPECT_EQ(directory.register_device(r, 2000).stored.shares.at(0).map_index, index);
    EXPECT_EQ(row_of("dev1").first, first.first);
    EXPECT_EQ(directory.find("dev1")->stored.last_seen, 2000);

    r.device_name = "renamed";
    directory.register_device(r, 3000);
    EXPECT_EQ(row_of("dev1").second, "renamed");
    store.checkpoint();
    EXPECT_EQ(store.devices().at(0).last_seen, 3000);
}

// The capacity limits: defaults from a fresh database, values an operator
// wrote, nonsense ignored.
TEST(SqliteStore, CapacityLimitsComeFromTheLimitsTable)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    { SqliteStore store(path); EXPECT_EQ(store.capacity_limits(), CapacityLimits{}); }
    struct Case {
        const char* sessions;
        const char* days;
        CapacityLimits expected;
    };
    const CapacityLimits defaults;
    for (const Case& c : {Case{"100000", "7", {100000, 7}}, Case{"0", "-1", defaults},
                          Case{"1000000000", "30", {defaults.sessions_per_device, 30}}}) {
        {
            SqliteDatabase db(path);
            db.exec((std::string("UPDATE limits SET sessions_per_device = ") + c.sessions +
                     ", map_retention_days = " + c.days)
                        .c_str());
        }
        SqliteStore store(path);
        EXPECT_EQ(store.capacity_limits(), c.expected) << c.sessions << ' ' << c.days;
    }
}

// A database of the previous version gains the new limits with their defaults.
TEST(SqliteStore, VersionTwoDatabasesGainTheCapacityLimits)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    { SqliteStore store(path); }
    {
        SqliteDatabase db(path);
        db.exec("ALTER TABLE limits DROP COLUMN sessions_per_device");
        db.exec("ALTER TABLE limits DROP COLUMN map_retention_days");
        db.exec("PRAGMA user_version = 2");
    }
    SqliteStore store(path);
    EXPECT_EQ(store.capacity_limits(), CapacityLimits{});
    EXPECT_EQ(store.guard_limits(), GuardLimits{});
}

}  // namespace
}  // namespace tunvex::relay::test
