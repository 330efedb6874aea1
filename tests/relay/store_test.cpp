// The store, on SQLite and on PostgreSQL alike: schema and version,
// defaults, stable map indexes, write-through of every record kind,
// batched last-seen times, refusal of a newer schema. Then what only one
// of them has: SQLite's file and migrations, PostgreSQL's nodes writing at
// once and its lost connections.
#include "store_backends.hpp"

#include "relay/directory.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <map>
#include <set>
#include <thread>

namespace tunvex::relay::test {
namespace {

using protocol::ShareAnnouncement;

template <class Backend>
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why_not = backend.prepare(); !why_not.empty())
            GTEST_SKIP() << why_not;
    }

    Backend backend;
};

struct BackendNames {
    template <class Backend>
    static std::string GetName(int) { return Backend::name; }
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
TYPED_TEST_SUITE(StoreTest, Backends, BackendNames);

TYPED_TEST(StoreTest, FirstOpenCreatesVersionedSchemaWithDefaults)
{
    {
        auto store = this->backend.open();
        EXPECT_EQ(store->settings(), RelaySettings{});
        EXPECT_EQ(store->guard_limits(), GuardLimits{});
        EXPECT_EQ(store->capacity_limits(), CapacityLimits{});
    }
    const int version = this->backend.schema_version();
    EXPECT_GT(version, 0);
    // Opening again finds the schema and changes nothing.
    this->backend.open();
    EXPECT_EQ(this->backend.schema_version(), version);
}

TYPED_TEST(StoreTest, RefusesADatabaseFromANewerRelay)
{
    this->backend.open();
    this->backend.set_schema_version(99);
    try {
        this->backend.open();
        ADD_FAILURE() << "a newer schema was accepted";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer relay"), std::string::npos) << e.what();
    }
}

TYPED_TEST(StoreTest, MapIndexesBelongToTheTripleForEver)
{
    const ShareAnnouncement rdp{3389, 2, 0, 0, "pc", "192.168.1.5"};
    const ShareAnnouncement ssh{22, 1, 0, 0, "", ""};
    const ShareAnnouncement ssh_other_host{22, 1, 0, 0, "", "10.0.0.2"};
    StoredDevice d{"dev1", "name", "", 0, 5, 100, {}};
    int rdp_index = 0;
    int ssh_index = 0;
    {
        auto store = this->backend.open();
        auto shares = store->save_device(d, {rdp, ssh});
        ASSERT_EQ(shares.size(), 2u);
        rdp_index = shares[0].map_index;
        ssh_index = shares[1].map_index;
        EXPECT_GT(rdp_index, 0);
        EXPECT_NE(rdp_index, ssh_index);
        // Dropping a share and adding a new one never reuses an index.
        shares = store->save_device(d, {ssh_other_host});
        EXPECT_GT(shares[0].map_index, std::max(rdp_index, ssh_index));
        // Another device with the same port gets its own index.
        StoredDevice e{"dev2", "", "", 0, 5, 100, {}};
        EXPECT_NE(store->save_device(e, {ssh})[0].map_index, ssh_index);
    }
    auto store = this->backend.open();
    auto shares = store->save_device(d, {ssh, rdp});
    EXPECT_EQ(shares[0].map_index, ssh_index);
    EXPECT_EQ(shares[1].map_index, rdp_index);
    auto devices = store->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "dev1");
    ASSERT_EQ(devices[0].shares.size(), 2u);
    EXPECT_EQ(devices[0].shares[1].share, rdp);
    EXPECT_EQ(devices[0].shares[1].map_index, rdp_index);
}

TYPED_TEST(StoreTest, EveryRecordKindSurvivesReopening)
{
    const StoredOrganization org{"org1", "Team", "two\r\nlines", true, 7, "$argon2id$hash"};
    {
        auto store = this->backend.open();
        RelaySettings s;
        s.port = 9000;
        s.device_limit = 3;
        s.devices_visible = true;
        s.device_upload = 1.5;
        s.server_download = 12.5;
        store->save_settings(s);
        store->save_device({"dev1", "n", "org1", 1, 9, 100, {}}, {});
        store->set_last_seen("dev1", 12345);
        store->add_device_link("dev1", "dev2");
        store->add_device_link("dev1", "dev2");
        store->save_organization(org);
        store->join("org1", "dev1", joined);
        store->join("org1", "dev2", waiting);
        store->join("org2", "dev3", banned);
        store->join("org1", "dev3", joined);  // a ban elsewhere stays
        store->set_member_status("org1", "dev2", refused);
        store->join("org2", "dev1", joined);  // moves dev1 out of org1
        store->add_manager("org1", "owner");
        store->add_manager("org2", "owner");
        store->remove_member("org1", "dev3");
        store->bind_device_key("dev1", "ab12");
        store->bind_device_key("dev2", "cd34");
        EXPECT_THROW(store->bind_device_key("dev1", "ef56"), StoreError);  // one binding per ID
        EXPECT_TRUE(store->forget_device_key("dev2"));
        EXPECT_FALSE(store->forget_device_key("dev2"));
        store->checkpoint();
    }
    auto store = this->backend.open();
    EXPECT_EQ(store->settings().port, 9000);
    EXPECT_EQ(store->settings().device_limit, 3);
    EXPECT_TRUE(store->settings().devices_visible);
    EXPECT_DOUBLE_EQ(store->settings().device_upload, 1.5);
    EXPECT_DOUBLE_EQ(store->settings().server_download, 12.5);
    auto devices = store->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].group_id, "org1");
    EXPECT_EQ(devices[0].access_mode, 1);
    EXPECT_EQ(devices[0].ping_interval, 9);
    EXPECT_EQ(devices[0].last_seen, 12345);
    EXPECT_EQ(store->device_links(), (std::vector<std::pair<std::string, std::string>>{{"dev1", "dev2"}}));
    ASSERT_EQ(store->organizations().size(), 1u);
    EXPECT_EQ(store->organizations()[0], org);
    std::vector<std::tuple<std::string, std::string, int>> members;
    for (const auto& m : store->members())
        members.emplace_back(m.org_id, m.device_id, m.status);
    EXPECT_EQ(members, (std::vector<std::tuple<std::string, std::string, int>>{
                           {"org1", "dev2", refused}, {"org2", "dev3", banned}, {"org2", "dev1", joined}}));
    auto managers = store->managers();
    ASSERT_EQ(managers.size(), 2u);
    EXPECT_EQ(managers[1].org_id, "org2");
    EXPECT_EQ(store->device_key("dev1"), "ab12");
    EXPECT_EQ(store->device_key("dev2"), std::nullopt);
}

TYPED_TEST(StoreTest, OutsideTextIsStoredAsDataNeverAsSql)
{
    auto store = this->backend.open();
    const std::string hostile = "x'); DROP TABLE devices; -- \"{}\\";
    store->save_device({"dev1", hostile, hostile, 0, 5, 1, {}}, {{22, 1, 0, 0, hostile, hostile}});
    store->set_last_seen(hostile, 7);  // goes through the batch writer's arrays
    store->checkpoint();
    auto devices = store->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, hostile);
    EXPECT_EQ(devices[0].shares.at(0).share.hostip, hostile);
    EXPECT_EQ(devices[0].shares.at(0).share.hostname, hostile);
}

// Last-seen times go to the database from a thread of their own, many at once.
TYPED_TEST(StoreTest, LastSeenTimesAreWrittenLaterInBatchesAndNeverMoveBack)
{
    // A delay far beyond the test: only flushes write.
    auto store = this->backend.open(std::chrono::hours(1));
    store->save_device({"dev1", "", "", 0, 5, 100, {}}, {});
    store->save_device({"dev2", "", "", 0, 5, 100, {}}, {});
    auto stored_time = [&](const std::string& id) {
        return this->backend.query_int("SELECT last_seen FROM devices WHERE id = $1", id);
    };
    store->set_last_seen("dev1", 300);
    store->set_last_seen("dev1", 200);  // an older time set later
    store->set_last_seen("dev2", 50);   // older than what save_device wrote
    EXPECT_EQ(stored_time("dev1"), 100);  // nothing written on the caller's thread
    store->checkpoint();
    EXPECT_EQ(stored_time("dev1"), 300);
    EXPECT_EQ(stored_time("dev2"), 100);
}

// A reconnect that repeats what is stored writes no device row: only its
// last-seen time, later. A changed registration is written before it returns.
TYPED_TEST(StoreTest, RepeatedRegistrationsOnlyTouchTheLastSeenTime)
{
    auto store = this->backend.open(std::chrono::hours(1));
    Directory directory(*store);
    protocol::Registration r{"dev1", {{22, 1, 0, 0, "", ""}}, "", "name", 5, 0};
    const int index = directory.register_device(r, 1000).stored.shares.at(0).map_index;
    const auto first = this->backend.device_row_version("dev1");
    ASSERT_NE(first, -1);  // committed before register_device returned

    EXPECT_EQ(directory.register_device(r, 2000).stored.shares.at(0).map_index, index);
    EXPECT_EQ(this->backend.device_row_version("dev1"), first);
    EXPECT_EQ(directory.find("dev1")->stored.last_seen, 2000);

    r.device_name = "renamed";
    directory.register_device(r, 3000);
    EXPECT_NE(this->backend.device_row_version("dev1"), first);
    store->checkpoint();
    EXPECT_EQ(store->devices().at(0).last_seen, 3000);
    EXPECT_EQ(store->devices().at(0).name, "renamed");
}

// What a node reads again when another wrote: some devices with their
// shares, some devices' added devices; exactly what the whole reads hold of them.
TYPED_TEST(StoreTest, ReadingSomeDevicesGivesWhatTheWholeReadHoldsOfThem)
{
    auto store = this->backend.open();
    const ShareAnnouncement ssh{22, 1, 0, 0, "", ""};
    const ShareAnnouncement rdp{3389, 2, 0, 0, "pc", "192.168.1.5"};
    store->save_device({"b", "bee", "org1", 1, 5, 100, {}}, {ssh, rdp});
    store->save_device({"a", "ay", "", 0, 5, 100, {}}, {rdp});
    store->save_device({"c", "sea", "", 0, 5, 100, {}}, {});
    store->add_device_link("a", "b");
    store->add_device_link("a", "c");
    store->add_device_link("b", "c");
    store->add_device_link("c", "a");

    const auto some = store->devices_by_id({"c", "b", "nosuch"});
    std::vector<StoredDevice> expected;
    for (auto& d : store->devices())
        if (d.id == "b" || d.id == "c")
            expected.push_back(std::move(d));
    ASSERT_EQ(some.size(), 2u);
    for (std::size_t i = 0; i < some.size(); ++i) {
        EXPECT_EQ(some[i].id, expected[i].id);
        EXPECT_EQ(some[i].name, expected[i].name);
        EXPECT_EQ(some[i].group_id, expected[i].group_id);
        EXPECT_EQ(some[i].access_mode, expected[i].access_mode);
        EXPECT_EQ(some[i].shares, expected[i].shares);
    }
    EXPECT_EQ(some[0].shares.size(), 2u);
    EXPECT_TRUE(store->devices_by_id({}).empty());

    using Links = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(store->device_links_of({"a", "c"}), (Links{{"a", "b"}, {"a", "c"}, {"c", "a"}}));
    EXPECT_TRUE(store->device_links_of({"nosuch"}).empty());
}

// Writes queued while the writer is busy go in one batch and are
// answered in the order they came; one the database refuses is refused alone,
// its neighbours in the batch are kept.
TYPED_TEST(StoreTest, QueuedWritesAreAnsweredInOrderAndARefusalStaysAlone)
{
    auto store = this->backend.open(std::chrono::hours(1));
    store->bind_device_key("dev1", "ab12");
    // The first write holds the writer's thread until the others are queued.
    std::promise<void> release;
    auto released = release.get_future().share();
    store->write_later([released](StoreWrites&) { released.wait(); }, [](std::exception_ptr) {});

    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> answers;
    auto answer = [&](std::string what) {
        return [&, what](std::exception_ptr refused) {
            std::lock_guard lock(mutex);
            answers.emplace_back(what, refused == nullptr);
        };
    };
    store->write_later([](StoreWrites& w) { w.add_device_link("dev1", "dev2"); }, answer("link"));
    store->write_later([](StoreWrites& w) { w.bind_device_key("dev1", "cd34"); }, answer("second key"));
    store->write_later([](StoreWrites& w) { w.bind_device_key("dev2", "ef56"); }, answer("other key"));
    release.set_value();
    store->checkpoint();

    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{
                           {"link", true}, {"second key", false}, {"other key", true}}));
    EXPECT_EQ(store->device_key("dev1"), "ab12");
    EXPECT_EQ(store->device_key("dev2"), "ef56");
    EXPECT_EQ(store->device_links(), (std::vector<std::pair<std::string, std::string>>{{"dev1", "dev2"}}));
}

// The limits an operator writes into the table: values taken, nonsense ignored.
TYPED_TEST(StoreTest, LimitsComeFromTheLimitsTable)
{
    this->backend.open();
    struct Case {
        const char* assignments;
        CapacityLimits capacity;
        GuardLimits guard;
    };
    const CapacityLimits capacity;
    const GuardLimits guard;
    for (const Case& c :
         {Case{"sessions_per_device = 100000, map_retention_days = 7, password_attempts = 9, "
               "attempt_window_seconds = 120, connections_per_second = 2.5, connection_burst = 10",
               {100000, 7}, {9, 120, 2.5, 10}},
          Case{"sessions_per_device = 0, map_retention_days = -1, password_attempts = 0, "
               "attempt_window_seconds = -5, connections_per_second = -1, connection_burst = 0",
               capacity, guard},
          Case{"sessions_per_device = 1000000000, map_retention_days = 30, password_attempts = 5, "
               "attempt_window_seconds = 60, connections_per_second = 20, connection_burst = 100",
               {capacity.sessions_per_device, 30}, guard}}) {
        this->backend.exec(std::string("UPDATE limits SET ") + c.assignments);
        auto store = this->backend.open();
        EXPECT_EQ(store->capacity_limits(), c.capacity) << c.assignments;
        EXPECT_EQ(store->guard_limits(), c.guard) << c.assignments;
    }
}

// ---- SQLite only ----------------------------------------------------------

TEST(SqliteStore, UsesWriteAheadLogging)
{
    TempDir dir;
    const auto path = (dir.path() / "relay.db").string();
    { SqliteStore store(path); }
    SqliteDatabase db(path);
    SqliteStatement mode(db.handle(), "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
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

// ---- PostgreSQL only ------------------------------------------------------

class PostgresOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why_not = backend.prepare(); !why_not.empty())
            GTEST_SKIP() << why_not;
    }

    PostgresBackend backend;
};

// Two relay nodes start on an empty database at once and register devices
// at once: the schema is made once, and every (device, port, host) triple
// has one index, never shared with another triple.
TEST_F(PostgresOnly, NodesWritingAtOnceNeverShareAnIndex)
{
    constexpr int nodes = 2;
    constexpr int rounds = 30;
    // What each node was told, by (device, port).
    std::vector<std::map<std::pair<std::string, int>, int>> seen(nodes);
    std::vector<std::string> failures(nodes);
    std::vector<std::thread> threads;
    for (int n = 0; n < nodes; ++n)
        threads.emplace_back([&, n] {
            try {
                auto store = backend.open();
                for (int r = 0; r < rounds; ++r) {
                    // Both nodes save the shared device; each also its own.
                    const std::string shared_id = "shared" + std::to_string(r);
                    const std::string own_id = "node" + std::to_string(n) + "dev" + std::to_string(r);
                    for (const auto& id : {shared_id, own_id}) {
                        const std::vector<ShareAnnouncement> shares{{22, 1, 0, 0, "", ""}, {80 + r, 1, 0, 0, "", ""}};
                        for (const auto& s : store->save_device({id, "", "", 0, 5, 1, {}}, shares))
                            seen[n][{id, s.share.port}] = s.map_index;
                    }
                }
            } catch (const std::exception& e) {
                failures[n] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& f : failures)
        ASSERT_EQ(f, "");
    std::map<int, std::pair<std::string, int>> owner;
    for (const auto& node : seen)
        for (const auto& [triple, index] : node) {
            EXPECT_GT(index, 0);
            auto [it, added] = owner.emplace(index, triple);
            EXPECT_EQ(it->second, triple) << "index " << index << " given to two services";
        }
    for (int r = 0; r < rounds; ++r) {
        const std::pair<std::string, int> triple{"shared" + std::to_string(r), 22};
        EXPECT_EQ(seen[0].at(triple), seen[1].at(triple)) << triple.first;
    }
    EXPECT_EQ(owner.size(), static_cast<std::size_t>(rounds * (nodes + 1) * 2));
    EXPECT_EQ(backend.query_int("SELECT count(*) FROM schema_version"), 1);
}

// Restores the shared server even when a test stops half-way.
struct RunningAgain {
    ~RunningAgain()
    {
        try {
            server.start();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    tunvex::test::PostgresServer& server;
};

// Sessions cut by the server or a restart: the next operation opens a new
// connection; while the server is away, operations fail with a StoreError
// and last-seen times wait for it.
TEST_F(PostgresOnly, ALostConnectionIsOpenedAgainByTheNextOperation)
{
    auto store = backend.open(std::chrono::hours(1));
    const auto first = store->save_device({"dev1", "", "", 0, 5, 100, {}}, {{22, 1, 0, 0, "", ""}});

    // Cut while idle: reads, writes and the last-seen writer all carry on.
    backend.server().drop_connections(backend.database().name);
    EXPECT_EQ(store->device_key("dev1"), std::nullopt);
    backend.server().drop_connections(backend.database().name);
    EXPECT_EQ(store->save_device({"dev1", "", "", 0, 5, 200, {}}, {{22, 1, 0, 0, "", ""}}), first);
    backend.server().drop_connections(backend.database().name);
    store->set_last_seen("dev1", 300);
    store->checkpoint();
    EXPECT_EQ(backend.query_int("SELECT last_seen FROM devices WHERE id = $1", "dev1"), 300);

    {
        RunningAgain restart{backend.server()};
        backend.server().stop();
        try {
            store->save_device({"dev2", "", "", 0, 5, 100, {}}, {});
            ADD_FAILURE() << "saved without a server";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("PostgreSQL at postgresql://postgres@"), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(store->device_key("dev1"), StoreError);
        store->set_last_seen("dev1", 400);
        EXPECT_NO_THROW(store->checkpoint());  // kept for later, not lost
    }
    store->save_device({"dev2", "", "", 0, 5, 100, {}}, {});
    store->checkpoint();
    EXPECT_EQ(backend.query_int("SELECT last_seen FROM devices WHERE id = $1", "dev1"), 400);
    EXPECT_EQ(store->devices().size(), 2u);
}

// PostgreSQL's text holds UTF-8 without NUL bytes (SQLite stores any bytes):
// other text is refused with a StoreError, never cut short or mangled, and
// the store goes on working.
TEST_F(PostgresOnly, TextPostgresCannotHoldIsRefusedNeverCut)
{
    auto store = backend.open();
    for (const std::string name : {std::string("a\0b", 3), std::string("caf\xe9")}) {
        EXPECT_THROW(store->save_device({"dev1", name, "", 0, 5, 1, {}}, {}), StoreError);
        EXPECT_THROW(store->save_organization({"org1", name, "", false, 1, ""}), StoreError);
    }
    EXPECT_TRUE(store->devices().empty());
    store->save_device({"dev1", "caf\xc3\xa9", "", 0, 5, 1, {}}, {});
    EXPECT_EQ(store->devices().at(0).name, "caf\xc3\xa9");
}

// Start-up with a URI that is wrong or a server that is not there: a
// StoreError that says which, and never the password.
TEST_F(PostgresOnly, BadUrisAndUnreachableServersAreClearErrors)
{
    const std::string missing = "/nonexistent-" + std::to_string(::getpid());
    struct Case {
        std::string uri;
        std::string says;
    };
    for (const Case& c : {Case{"postgresql://tunvex:s3cretpw@/relay?host=" + missing,
                               "cannot connect to PostgreSQL at postgresql://tunvex@/relay?host=" + missing},
                          Case{"postgres://tunvex@/relay?host=" + missing + "&password=s3cretpw",
                               "cannot connect to PostgreSQL at postgresql://tunvex@/relay?host=" + missing},
                          Case{"postgresql://tunvex:s3cretpw@127.0.0.1:1/relay",
                               "cannot connect to PostgreSQL at postgresql://tunvex@127.0.0.1:1/relay"},
                          Case{"postgresql://tunvex:s3cretpw@[::1/relay", "bad PostgreSQL URI"},
                          Case{"postgresql://h/relay?nonsense=s3cretpw", "bad PostgreSQL URI"},
                          Case{"mysql://tunvex:s3cretpw@h/relay", "not a PostgreSQL URI"}}) {
        try {
            PostgresStore store(c.uri);
            ADD_FAILURE() << c.uri << " was accepted";
        } catch (const StoreError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_EQ(what.find("s3cretpw"), std::string::npos) << what;
        }
    }
    // Both schemes name the same database.
    auto uri = backend.database().uri;
    uri.replace(0, std::string("postgresql").size(), "postgres");
    EXPECT_EQ(PostgresStore(uri).settings(), RelaySettings{});
}

}  // namespace
}  // namespace tunvex::relay::test
