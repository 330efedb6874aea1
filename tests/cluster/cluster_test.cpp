// Relay nodes as real processes on one real PostgreSQL: who is online where,
// the newer log-in winning across nodes, a killed node's devices dropped
// when its lease runs out, a restarted node rejoining, and the database
// going away and coming back.
#include "cluster_fixture.hpp"

#include "relay/relay_options.hpp"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tunvex::cluster::test {
namespace {

TEST_F(Cluster, EveryNodeCountsTheDevicesOfAllAndTheNewerLoginWinsAcrossNodes)
{
    Node a = start_node("a");
    Node b = start_node("b");
    Node c = start_node("c", {"--metrics-port", "0"});

    TestDevice on_a(net, a.port);
    on_a.login("laptop");
    TestDevice other(net, b.port);
    other.login("nas");
    ASSERT_TRUE(wait_status(c, counts(3, 2))) << c.process->output();
    auto seen_by_c = status(c);
    ASSERT_TRUE(seen_by_c);
    EXPECT_EQ(seen_by_c->node, "c");
    EXPECT_EQ(seen_by_c->online, 0);  // c holds none itself

    // The same device logs in on b: a lets its older connection go, as one relay would.
    TestDevice on_b(net, b.port);
    on_b.login("laptop");
    EXPECT_TRUE(on_a.wait_closed(20s));
    EXPECT_TRUE(a.process->wait_for_output("device laptop logged in on node b", 10s)) << a.process->output();
    ASSERT_TRUE(wait_status(a, [](const ClusterStatus& s) { return s.online == 0 && s.devices == 2; }))
        << a.process->output();
    ASSERT_TRUE(wait_status(b, [](const ClusterStatus& s) { return s.online == 2 && s.devices == 2; }));
    // b's devices stayed connected through it.
    EXPECT_TRUE(on_b.send("requiremap"));
    EXPECT_FALSE(on_b.expect("map:", 10s).empty());
    EXPECT_FALSE(other.closed());

    // c's metrics show the cluster beside its own count, once c has renewed since the move.
    const std::vector<std::string> lines{"\ntunvex_relay_devices_online 0\n",
                                         "\ntunvex_relay_cluster_nodes 3\n",
                                         "\ntunvex_relay_cluster_devices 2\n",
                                         "\ntunvex_relay_cluster_node_devices{node=\"a\"} 0\n",
                                         "\ntunvex_relay_cluster_node_devices{node=\"b\"} 2\n",
                                         "\ntunvex_relay_cluster_node_devices{node=\"c\"} 0\n",
                                         "\ntunvex_relay_cluster_database_up 1\n"};
    std::string metrics;
    const auto has_all = [&] {
        return std::all_of(lines.begin(), lines.end(), [&](const auto& l) { return metrics.find(l) != std::string::npos; });
    };
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !has_all() && std::chrono::steady_clock::now() < deadline; net.run_for(200ms))
        metrics = scrape(c);
    for (const auto& line : lines)
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

TEST_F(Cluster, AKilledNodesDevicesAreDroppedWhenItsLeaseRunsOutAndLogInElsewhere)
{
    Node a = start_node("a");
    Node b = start_node("b");
    TestDevice on_a(net, a.port);
    on_a.login("laptop");
    TestDevice on_b(net, b.port);
    on_b.login("nas");
    ASSERT_TRUE(wait_status(b, counts(2, 2)));

    a.process->signal(SIGKILL);
    a.process->wait(10s);
    // Within the lease and a renewal of b's, a and its device are gone from the tables.
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_status(b, counts(1, 1))) << b.process->output();
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 20s);
    EXPECT_FALSE(on_b.closed());

    TestDevice again(net, b.port);
    again.login("laptop");
    EXPECT_TRUE(wait_status(b, counts(1, 2)));
}

TEST_F(Cluster, ARestartedNodeRejoinsWithoutTheDevicesOfItsPreviousRun)
{
    Node a = start_node("a");
    Node b = start_node("b");
    {
        TestDevice on_a(net, a.port);
        on_a.login("laptop");
        ASSERT_TRUE(wait_status(b, counts(2, 1)));
        a.process->signal(SIGKILL);
        a.process->wait(10s);
    }
    // Back before its lease ran out: its rows of the last run go at once.
    Node again = start_node("a");
    ASSERT_TRUE(wait_status(b, counts(2, 0), 30s)) << again.process->output();
    TestDevice on_a(net, again.port);
    on_a.login("laptop");
    EXPECT_TRUE(wait_status(b, counts(2, 1)));
}

TEST_F(Cluster, NodesServeOnWhileTheDatabaseIsAwayAndClaimTheirDevicesAgain)
{
    Node a = start_node("a");
    Node b = start_node("b");
    TestDevice laptop(net, a.port);
    laptop.login("laptop");
    ASSERT_TRUE(wait_status(b, counts(2, 1)));

    postgres->stop();
    ASSERT_TRUE(wait_status(a, [](const ClusterStatus& s) { return !s.database_up; })) << a.process->output();
    // Devices come and go meanwhile; the relay's thread never waits for the database.
    TestDevice phone(net, b.port);
    phone.login("phone");
    EXPECT_TRUE(laptop.send("requiremap"));
    EXPECT_FALSE(laptop.expect("map:", 10s).empty());

    postgres->start();
    EXPECT_TRUE(wait_status(a, counts(2, 2), 60s)) << a.process->output();
    EXPECT_TRUE(wait_status(b, counts(2, 2), 60s)) << b.process->output();
    EXPECT_TRUE(a.process->wait_for_output("connected to the cluster database (1 device(s) held)", 10s));
}

TEST_F(Cluster, NodesOnTheSharedStoreKeepTheirPresenceInIt)
{
    Node a = start_node("a", {}, Store::shared);
    Node b = start_node("b", {}, Store::shared);
    TestDevice laptop(net, a.port);
    laptop.login("laptop");
    EXPECT_TRUE(wait_status(b, counts(2, 1))) << b.process->output();
}

TEST(ClusterOptions, CommandLineTakesAllOfANodesOptionsOrNone)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--node-id", "n1", "--cluster-db", "host=/tmp"}, ""},
        {{"--node-id", "n1", "--cluster-db", "postgresql://u@h/db", "--cluster-lease", "3"}, ""},
        {{"--node-id", "n1", "--store", "postgresql:///tunvex"}, ""},
        {{"--node-id", "n1"}, "a cluster node needs --node-id, and --cluster-db or --store"},
        {{"--cluster-db", "host=/tmp"}, "a cluster node needs --node-id, and --cluster-db or --store"},
        {{"--node-id", "N1", "--cluster-db", "x"}, "--node-id needs 1 to 64 lower-case letters or digits"},
        {{"--node-id", "", "--cluster-db", "x"}, "--node-id needs 1 to 64 lower-case letters or digits"},
        {{"--node-id", "n1", "--cluster-db", ""}, "--cluster-db needs a PostgreSQL connection string"},
        {{"--node-id", "n1", "--cluster-db", "x", "--cluster-lease", "2"}, "--cluster-lease needs seconds from 3"},
        {{"--node-id", "n1", "--cluster-db", "x", "--cluster-lease", "5s"}, "--cluster-lease needs seconds from 3"},
        {{"--node-id"}, "--node-id needs a value"},
    };
    for (const auto& c : cases) {
        const auto line = relay::parse_command_line(c.args);
        if (c.error.empty()) {
            EXPECT_EQ(line.error, "") << c.args[0];
            ASSERT_TRUE(line.cluster);
            EXPECT_EQ(line.cluster->node_id, "n1");
            EXPECT_FALSE(line.cluster->database.empty());
        } else {
            EXPECT_EQ(line.error.rfind(c.error, 0), 0u) << line.error;
        }
    }
    EXPECT_FALSE(relay::parse_command_line({"--port", "0"}).cluster);
}

}  // namespace
}  // namespace tunvex::cluster::test
