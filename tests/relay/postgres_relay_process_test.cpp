// tunvexserver on PostgreSQL as a real process: two engines share and map
// through it, it rides out a lost database connection, and a second relay
// process on the same database keeps every map index.
#include "child_process.hpp"
#include "engine_harness.hpp"
#include "relay_fixture.hpp"
#include "store_backends.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace tunvex::relay::test {
namespace {

using tunvex::test::ChildProcess;

const std::filesystem::path server = std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver";

std::string pattern(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

class PostgresRelayProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why_not = backend.prepare(); !why_not.empty())
            GTEST_SKIP() << why_not;
    }

    std::unique_ptr<ChildProcess> start_relay(std::vector<std::string> args)
    {
        return std::make_unique<ChildProcess>(server, args, dir.path(), dir.path() / ("relay" + std::to_string(++runs)));
    }

    // A relay on `port` over the test's database, listening.
    std::unique_ptr<ChildProcess> start_node(unsigned short port)
    {
        auto relay = start_relay({"--store", backend.database().uri, "--port", std::to_string(port)});
        EXPECT_TRUE(tunvex::test::relay_port(*relay, 30s)) << relay->output();
        return relay;
    }

    PostgresBackend backend;
    TempDir dir;
    TestNet net;
    int runs = 0;
};

TEST_F(PostgresRelayProcess, BadStoresStopTheStartWithExitStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    for (const Case& c :
         {Case{{"--store", "mysql://relay:s3cretpw@h/relay"}, 1, "not a PostgreSQL URI"},
          Case{{"--store", "postgresql://relay:s3cretpw@/relay?host=/nonexistent-folder"}, 1,
               "cannot connect to PostgreSQL at postgresql://relay@/relay?host=/nonexistent-folder"},
          Case{{"--store", "postgresql://relay:s3cretpw@[::1/relay"}, 1, "bad PostgreSQL URI"},
          Case{{"--store", backend.database().uri, "--db", "x.db"}, 2, "--db and --store exclude each other"},
          Case{{"--store"}, 2, "--store needs a value"}}) {
        auto relay = start_relay(c.args);
        EXPECT_EQ(relay->wait(30s), c.status) << c.args[1];
        EXPECT_NE(relay->output().find(c.says), std::string::npos) << relay->output();
        EXPECT_EQ(relay->output().find("s3cretpw"), std::string::npos) << relay->output();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "relay.db"));
}

TEST_F(PostgresRelayProcess, EnginesMapThroughItAndASecondNodeKeepsTheIndexes)
{
    const unsigned short port = tunvex::test::free_port();
    auto relay = start_node(port);
    {
        TestDevice admin(net, port);
        ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(port) + " -1 1 0 0 5 0 0 "));
        ASSERT_EQ(admin.expect("qry:", 10s), "qry:setcfg");
    }
    tunvex::test::EchoService echo;
    tunvex::test::EngineHarness sharer;
    auto sharing = tunvex::test::record_sharing(port, echo.port());
    sharing.deviceid = "sharer";
    sharer.start(sharing);

    // A mapping engine that waits for the sharer's service and sends a
    // checked stream through it.
    struct Mapper {
        Mapper(unsigned short relay_port, const std::string& id) { harness.start(tunvex::test::record_for(relay_port, id)); }
        int index_of(unsigned short service_port)
        {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            do {
                for (const auto& e : harness.engine().map_entries())
                    if (e.device_id == "sharer" && e.port == service_port && e.online != "0")
                        return e.map_index;
                std::this_thread::sleep_for(20ms);
            } while (std::chrono::steady_clock::now() < deadline);
            return 0;
        }
        bool map(int index)
        {
            local = tunvex::test::free_port();
            harness.engine().open_mapping(local, index, "", false);
            return harness.wait_listeners(1, 10s);
        }
        bool round_trip(unsigned seed)
        {
            tunvex::test::LocalClient client(local);
            const std::string sent = pattern(256 << 10, seed);
            client.send(sent);
            return client.read(sent.size(), 30s) == sent;
        }
        tunvex::test::EngineHarness harness;
        unsigned short local = 0;
    };

    Mapper mapper(port, "mapper");
    const int index = mapper.index_of(echo.port());
    ASSERT_GT(index, 0) << relay->output();
    EXPECT_EQ(backend.query_int("SELECT map_index FROM services WHERE device_id = $1", "sharer"), index);
    ASSERT_TRUE(mapper.map(index));
    EXPECT_TRUE(mapper.round_trip(1));

    // The database cuts the relay's sessions, then goes away for a while:
    // the relay refuses what it cannot store and carries on.
    backend.server().drop_connections(backend.database().name);
    {
        TestDevice third(net, port);
        EXPECT_EQ(index_of(third.login("third"), "sharer", echo.port()), index);
    }
    backend.server().stop();
    {
        TestDevice fourth(net, port);
        ASSERT_TRUE(fourth.send("log:fourth _ _ _ 5 0"));
        EXPECT_TRUE(relay->wait_for_output("cannot connect to PostgreSQL at", 30s)) << relay->output();
        EXPECT_FALSE(fourth.take("cfg:", 1s)) << "logged in without a database";
    }
    EXPECT_TRUE(mapper.round_trip(2));  // sessions never wait for the database
    backend.server().start();
    {
        TestDevice fourth(net, port);
        EXPECT_EQ(index_of(fourth.login("fourth"), "sharer", echo.port()), index);
    }
    EXPECT_TRUE(relay->running());

    // Another relay process on the same database takes over the port: both
    // engines come back to it, the mapping carries data again under the same
    // index, and a device new to this node maps it too.
    relay->signal(SIGTERM);
    ASSERT_EQ(relay->wait(30s), 0) << relay->output();
    relay = start_node(port);
    ASSERT_TRUE(relay->wait_for_output("login sharer", 60s)) << relay->output();
    ASSERT_TRUE(relay->wait_for_output("login mapper", 60s)) << relay->output();
    EXPECT_EQ(mapper.index_of(echo.port()), index);
    EXPECT_TRUE(mapper.round_trip(3)) << relay->output();
    Mapper newcomer(port, "newcomer");
    EXPECT_EQ(newcomer.index_of(echo.port()), index);
    ASSERT_TRUE(newcomer.map(index));
    EXPECT_TRUE(newcomer.round_trip(4)) << relay->output();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "relay.db"));
    relay->signal(SIGTERM);
    EXPECT_EQ(relay->wait(30s), 0) << relay->output();

    // --forget-key works on the shared database too.
    const char* const key_count = "SELECT count(*) FROM device_keys WHERE device_id = $1";
    ASSERT_EQ(backend.query_int(key_count, "sharer"), 1);
    auto forget = start_relay({"--store", backend.database().uri, "--forget-key", "sharer"});
    EXPECT_EQ(forget->wait(30s), 0) << forget->output();
    EXPECT_NE(forget->output().find("removed the key of sharer"), std::string::npos) << forget->output();
    EXPECT_EQ(backend.query_int(key_count, "sharer"), 0);
}

}  // namespace
}  // namespace tunvex::relay::test
