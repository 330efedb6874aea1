// Relay nodes as real processes on one real PostgreSQL: who is online where,
// the newer log-in winning across nodes, a killed node's devices dropped
// when its lease runs out, a restarted node rejoining, and the database
// going away and coming back.
#include "child_process.hpp"
#include "postgres_server.hpp"  // tests/support
#include "relay_fixture.hpp"

#include "relay/relay_options.hpp"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace tunvex::cluster::test {
namespace {

using namespace std::chrono_literals;
using relay::test::TempDir;
using relay::test::TestDevice;
using relay::test::TestNet;
using tunvex::test::ChildProcess;

const std::filesystem::path server = std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver";
constexpr const char* lease_seconds = "3";

// The cluster part of a "qry:status" answer.
struct ClusterStatus {
    int online = -1;  // this node's own count (the second of the fourteen values)
    std::string node;
    int nodes = -1;
    int devices = -1;
    bool database_up = false;
};

std::optional<ClusterStatus> parse_status(const std::string& reply)
{
    std::istringstream in(reply);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // "qry:status" and fourteen values, then the node's four.
    if (words.size() != 19)
        return std::nullopt;
    return ClusterStatus{std::stoi(words[2]), words[15], std::stoi(words[16]), std::stoi(words[17]), words[18] == "1"};
}

class Cluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why_not;
        const auto programs = tunvex::test::PostgresServer::find_programs(why_not);
        if (!programs)
            GTEST_SKIP() << why_not;
        postgres = std::make_unique<tunvex::test::PostgresServer>(*programs);
        conninfo = postgres->create_database().uri;
    }

    struct Node {
        std::unique_ptr<ChildProcess> process;
        unsigned short port = 0;
    };

    // Each node on a relay.db of its own, or all on the shared store (which then holds the presence too).
    enum class Store { own_file, shared };

    Node start_node(const std::string& id, std::vector<std::string> more = {}, Store store = Store::own_file)
    {
        Node n;
        std::vector<std::string> args{"--port", "0", "--node-id", id, "--cluster-lease", lease_seconds};
        if (store == Store::shared) {
            args.insert(args.end(), {"--store", conninfo});
        } else {
            args.insert(args.end(), {"--db", (dir.path() / (id + ".db")).string(), "--cluster-db", conninfo});
        }
        args.insert(args.end(), more.begin(), more.end());
        n.process = std::make_unique<ChildProcess>(server, args, dir.path(),
                                                   dir.path() / (id + "-" + std::to_string(++runs) + ".log"));
        n.port = tunvex::test::relay_port(*n.process, 20s).value_or(0);
        EXPECT_NE(n.port, 0) << n.process->output();
        return n;
    }

    std::optional<ClusterStatus> status(const Node& node)
    {
        TestDevice admin(net, node.port);
        if (!admin.send("qry:status"))
            return std::nullopt;
        auto reply = admin.take("qry:status", 10s);
        return reply ? parse_status(*reply) : std::nullopt;
    }

    // Polls the node's status until `wanted` holds; generous for a loaded machine.
    bool wait_status(const Node& node, const std::function<bool(const ClusterStatus&)>& wanted,
                     std::chrono::seconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto s = status(node); s && wanted(*s))
                return true;
            net.run_for(200ms);
        }
        return false;
    }

    // The node's metrics page, fetched with curl; empty when it cannot be had.
    std::string scrape(const Node& node)
    {
        const std::string log = node.process->output();
        const std::string mark = "metrics on http://127.0.0.1:";
        const auto at = log.find(mark);
        if (at == std::string::npos)
            return {};
        const std::string port = log.substr(at + mark.size(), log.find('/', at + mark.size()) - at - mark.size());
        const auto out = dir.path() / ("scrape-" + std::to_string(++runs));
        ChildProcess curl("/usr/bin/curl", {"-sS", "--max-time", "20", "http://127.0.0.1:" + port + "/metrics"},
                          dir.path(), out);
        return curl.wait(30s) == 0 ? curl.output() : std::string();
    }

    static auto counts(int nodes, int devices)
    {
        return [=](const ClusterStatus& s) { return s.database_up && s.nodes == nodes && s.devices == devices; };
    }

    TempDir dir;
    TestNet net;
    std::unique_ptr<tunvex::test::PostgresServer> postgres;
    std::string conninfo;
    int runs = 0;
};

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
