// tunvexserver as a real process: command line, signals, crash safety and
// what its log shows.
#include "child_process.hpp"
#include "relay_fixture.hpp"

#include "protocol/group_record.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

using tunvex::test::ChildProcess;

const std::filesystem::path server = std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver";

class RelayProcess : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args = {"--port", "0"})
    {
        auto p = std::make_unique<ChildProcess>(server, args, dir.path(), dir.path() / ("out" + std::to_string(++runs)));
        auto found = tunvex::test::relay_port(*p, 10s);
        EXPECT_TRUE(found) << p->output();
        port = found.value_or(0);
        return p;
    }

    TempDir dir;
    TestNet net;
    unsigned short port = 0;
    int runs = 0;
};

TEST_F(RelayProcess, HelpAndBadArguments)
{
    ChildProcess help(server, {"--help"}, dir.path(), dir.path() / "help");
    EXPECT_EQ(help.wait(10s), 0);
    EXPECT_NE(help.output().find("Usage: tunvexserver"), std::string::npos);
    ChildProcess bad(server, {"--port", "nope"}, dir.path(), dir.path() / "bad");
    EXPECT_EQ(bad.wait(10s), 2);
    EXPECT_NE(bad.output().find("--port needs a number"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "relay.db"));
}

TEST_F(RelayProcess, SigtermClosesWithGoingAwayAndTheLogHoldsNoPassword)
{
    auto relay = start();  // no --db: ./relay.db in its working directory
    {
        TestDevice sharer(net, port);
        TestDevice mapper(net, port);
        const int index = index_of(sharer.login("sharer", share(22, 2)), "sharer", 22);
        mapper.login("mapper");
        ASSERT_TRUE(mapper.send("dvs:sharer"));
        mapper.expect("map:");
        ASSERT_TRUE(mapper.send("prc:5 " + std::to_string(index) + " hunter2pass"));
        EXPECT_EQ(sharer.expect("prc:"), "prc:5 " + std::to_string(index) + " mapper hunter2pass");
        Tunvex::GroupInfo g{"org1", "Team", "", false, "joinsecret", 3, "adminsecret"};
        ASSERT_TRUE(mapper.send(protocol::encode_group_record("gpc:", g)));
        EXPECT_EQ(mapper.expect("ope:9600", 10s), "ope:96001");
        ASSERT_TRUE(sharer.send("gpm:org1 adminsecret"));
        EXPECT_EQ(sharer.expect("ope:9600", 10s), "ope:96004");
        TestDevice bad(net, port);
        ASSERT_TRUE(bad.send("log:BAD _ _ _ 5 0"));
        bad.expect("toe:");

        relay->signal(SIGTERM);
        EXPECT_EQ(sharer.wait_closed(), 1001);
        EXPECT_EQ(mapper.wait_closed(), 1001);
        EXPECT_EQ(relay->wait(10s), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "relay.db"));
    const std::string log = relay->output();
    for (const char* line : {"connect 127.0.0.1:", "login sharer from", "login mapper from", "refused 127.0.0.1:",
                             "logout sharer", "logout mapper", "stopped"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const char* secret : {"hunter2pass", "adminsecret", "joinsecret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(RelayProcess, KillNineLosesNothingCommittedAndIndexesStay)
{
    const std::vector<std::string> args{"--db", (dir.path() / "state.db").string(), "--port", "0"};
    auto relay = start(args);
    int i22 = 0;
    int i80 = 0;
    {
        TestDevice a(net, port);
        TestDevice b(net, port);
        auto map = a.login("deva", share(22) + ',' + share(80, 1, "127.0.0.1"), "_", 0, "pc-a");
        i22 = index_of(map, "deva", 22);
        i80 = index_of(map, "deva", 80);
        b.login("devb");
        ASSERT_TRUE(b.send("dvs:deva"));
        ASSERT_EQ(b.expect("ope:"), "ope:96014");
        Tunvex::GroupInfo g{"org9", "Nine", "kept", false, "x", 4, "pw"};
        ASSERT_TRUE(b.send(protocol::encode_group_record("gpc:", g)));
        ASSERT_EQ(b.expect("ope:", 10s), "ope:96001");
        relay->signal(SIGKILL);
        relay->wait(10s);
    }
    relay = start(args);
    TestDevice b(net, port);
    auto map = b.login("devb");
    // The offline device stays listed with its indexes and online "0".
    bool listed = false;
    for (const auto& line : map_lines(map))
        if (line[1] == "deva") {
            listed = true;
            EXPECT_EQ(line[5], "0");
            EXPECT_EQ(line[4], "pc-a");
            EXPECT_TRUE((line[2] == "22" && line[0] == std::to_string(i22)) ||
                        (line[2] == "80" && line[0] == std::to_string(i80)))
                << line[0] << ' ' << line[2];
        }
    EXPECT_TRUE(listed) << map;
    ASSERT_TRUE(b.send("gps:org9"));
    EXPECT_EQ(b.expect("gps:"), "gps:org9 Nine 4 kept 0 * 4 *");
    TestDevice a(net, port);
    auto own = a.login("deva", share(80, 1, "127.0.0.1") + ',' + share(22));
    EXPECT_EQ(index_of(own, "deva", 22), i22);
    EXPECT_EQ(index_of(own, "deva", 80), i80);
    EXPECT_EQ(index_of(b.expect("map:"), "deva", 80), i80);
}

}  // namespace
}  // namespace tunvex::relay::test
