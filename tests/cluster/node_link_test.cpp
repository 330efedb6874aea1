// Sessions between devices on different nodes: real nodes on one real
// PostgreSQL, real `tunvex runcmd` engines and a real echo service. The
// sharer sits on node n2; mappers on n1 (which dials n2) and n3 (which n2
// dials) reach it over the node links, with and without flow control.
#include "chain_fixture.hpp"  // tests/e2e: byte patterns, a round trip through a port
#include "child_process.hpp"
#include "cluster_fixture.hpp"
#include "engine_harness.hpp"
#include "relay_fixture.hpp"

#include "relay/relay_options.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <gtest/gtest.h>

#include <thread>

namespace tunvex::cluster::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using relay::test::TempDir;
using relay::test::TestDevice;
using relay::test::TestNet;
using tunvex::test::ChildProcess;

const std::filesystem::path bin(TUNVEX_BIN_DIR);

class NodeLinks : public WithPostgres {
protected:
    void SetUp() override
    {
        WithPostgres::SetUp();
        if (IsSkipped())
            return;
        e2e::write_file(dir.path() / "secret", "a cluster secret of some length\n");
    }

    void TearDown() override
    {
        for (auto& [id, p] : engines)
            p->signal(SIGTERM);
        for (auto& [id, p] : engines)
            p->wait(10s);
        for (auto& [id, node] : nodes)
            if (node.process->running()) {
                node.process->signal(SIGTERM);
                EXPECT_EQ(node.process->wait(10s), 0) << id << ": " << node.process->output();
            }
    }

    struct Node {
        std::unique_ptr<ChildProcess> process;
        unsigned short port = 0;
    };

    // A node on the shared store with node links on a port of its own choosing.
    Node& start_node(const std::string& id, const std::string& secret_file = "secret")
    {
        Node& n = nodes[id];
        n.process = std::make_unique<ChildProcess>(
            bin / "tunvexserver",
            std::vector<std::string>{"--port", "0", "--node-id", id, "--cluster-lease", "3", "--store", conninfo,
                                     "--node-address", "127.0.0.1:0", "--cluster-secret-file",
                                     (dir.path() / secret_file).string()},
            dir.path(), dir.path() / (id + ".log"));
        n.port = tunvex::test::relay_port(*n.process, 20s).value_or(0);
        EXPECT_NE(n.port, 0) << n.process->output();
        return n;
    }

    // Engines have no "dvs:": ungrouped devices see each other (a setting in the shared store).
    void make_devices_visible(const Node& n)
    {
        TestDevice admin(net, n.port);
        ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(n.port) + " -1 1 0.0 0.0 5 0.0 0.0 "));
        ASSERT_EQ(admin.expect("qry:"), "qry:setcfg");
    }

    // `tunvex runcmd` as device `id`, trying the nodes in turn.
    ChildProcess& start_engine(const std::string& id, const std::vector<const Node*>& via, const std::string& more)
    {
        std::string hosts;
        for (const Node* n : via)
            hosts += (hosts.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(n->port);
        const auto folder = dir.path() / id;
        std::filesystem::create_directories(folder);
        e2e::write_file(folder / "config.ini", "[TunvexClient]\nhost=" + hosts + "\nid=" + id + "\npinginter=5\n" + more);
        auto& p = engines[id];
        p = std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, folder,
                                           folder / "out.log");
        return *p;
    }

    ChildProcess& start_mapper(const std::string& id, const std::vector<const Node*>& via, unsigned short local,
                               const std::string& more = "")
    {
        auto& p = start_engine(id, via,
                               "localport=" + std::to_string(local) + "\n" + more + "[map1]\ndevice=s2\nport=" +
                                   std::to_string(echo.port()) + "\nlocalport=" + std::to_string(local) + "\n");
        EXPECT_TRUE(p.wait_for_output("mapping [map1]: local port", 30s)) << p.output();
        return p;
    }

    std::string sql(const std::string& query)
    {
        const auto out = dir.path() / ("psql-" + std::to_string(++runs));
        ChildProcess psql("/usr/bin/psql", {conninfo, "-tAc", query}, dir.path(), out);
        return psql.wait(20s) == 0 ? psql.output() : "psql failed: " + psql.output();
    }

    // The rows of `query` once they are `wanted`; what they were at the end otherwise.
    std::string wait_sql(const std::string& query, const std::string& wanted)
    {
        std::string got;
        for (int i = 0; i < 100 && (got = sql(query)) != wanted; ++i)
            std::this_thread::sleep_for(200ms);
        return got;
    }

    // n2 with the sharer s2 on it; n1 and n3 started after s2's services are stored (nodes read them at start).
    void start_three_nodes()
    {
        Node& n2 = start_node("n2");
        make_devices_visible(n2);
        start_engine("s2", {&n2}, "serviceport=" + std::to_string(echo.port()) + "\naccesstype=0\n");
        ASSERT_EQ(wait_sql("SELECT count(*) FROM shares WHERE device_id = 's2'", "1\n"), "1\n");
        start_node("n1");
        start_node("n3");
        for (const char* id : {"n1", "n3"})
            ASSERT_TRUE(nodes[id].process->wait_for_output("link to node n2 up", 20s)) << nodes[id].process->output();
    }

    TestNet net;
    tunvex::test::EchoService echo;
    std::map<std::string, Node> nodes;
    std::map<std::string, std::unique_ptr<ChildProcess>> engines;
    int runs = 0;
};

// A connection through a mapped port that echoes checked blocks back.
struct EchoClient {
    explicit EchoClient(unsigned short port) : socket(io)
    {
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    // Sends a block and reads it back; false when the session is gone or the bytes differ.
    bool round_trip(std::size_t n, unsigned seed)
    {
        const std::string block = e2e::random_bytes(n, seed);
        std::string back(n, '\0');
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(block), ec);
        if (!ec)
            asio::read(socket, asio::buffer(back), ec);
        return !ec && back == block;
    }
    asio::io_context io;
    tcp::socket socket;
};

TEST_F(NodeLinks, EnginesOnDifferentNodesCarryCheckedStreamsBothWays)
{
    start_three_nodes();
    const unsigned short via_dialer = tunvex::test::free_port();
    const unsigned short via_acceptor = tunvex::test::free_port();
    start_mapper("m1", {&nodes["n1"]}, via_dialer);
    start_mapper("m3", {&nodes["n3"]}, via_acceptor, "sessionwindow=0\n");

    // Two sessions over each link at once, 3 MiB each way.
    std::vector<std::string> sent(4), back(4);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        sent[i] = e2e::random_bytes(3 << 20, 200 + i);
        clients.emplace_back([&, i] { back[i] = e2e::echo_through(i < 2 ? via_dialer : via_acceptor, sent[i]); });
    }
    for (auto& t : clients)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i].size(), sent[i].size()) << back[i].substr(0, 80);
        EXPECT_EQ(e2e::fnv1a(back[i]), e2e::fnv1a(sent[i])) << "session " << i;
    }
    EXPECT_EQ(echo.accepted(), 4);
}

TEST_F(NodeLinks, ALinkWithAWrongSecretIsRefused)
{
    e2e::write_file(dir.path() / "other", "not the cluster secret at all\n");
    Node& n2 = start_node("n2");
    Node& n1 = start_node("n1", "other");
    EXPECT_TRUE(n2.process->wait_for_output("node link refused or failed: authentication failed", 20s))
        << n2.process->output();
    // It keeps trying, and keeps being refused.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(n1.process->output().find("link to node n2 up"), std::string::npos) << n1.process->output();
    EXPECT_EQ(n2.process->output().find("link to node n1 up"), std::string::npos) << n2.process->output();
    const std::string log = n1.process->output() + n2.process->output();
    EXPECT_EQ(log.find("cluster secret"), std::string::npos) << "the secret reached the log";
}

TEST_F(NodeLinks, AKilledNodeEndsOnlyItsSessionsAndItsDevicesComeBackThroughAnother)
{
    start_three_nodes();
    const unsigned short survivor_port = tunvex::test::free_port();
    const unsigned short moving_port = tunvex::test::free_port();
    start_mapper("m1", {&nodes["n1"]}, survivor_port);
    auto& m3 = start_mapper("m3", {&nodes["n3"], &nodes["n1"]}, moving_port);
    const std::string indexes = sql("SELECT map_index, device_id, port FROM services ORDER BY map_index");

    EchoClient survivor(survivor_port);
    EchoClient moving(moving_port);
    ASSERT_TRUE(survivor.round_trip(256 << 10, 1));
    ASSERT_TRUE(moving.round_trip(256 << 10, 2));

    nodes["n3"].process->signal(SIGKILL);
    nodes["n3"].process->wait(10s);
    // The session n3 carried ends; the one between n1 and n2 goes on untouched.
    EXPECT_FALSE(moving.round_trip(256 << 10, 3));
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_TRUE(survivor.round_trip(512 << 10, 10 + i)) << "block " << i;

    // m3 comes back through n1 within the keep-alive bounds (3 × 5 s + 5 s), its mapping as it was.
    ASSERT_TRUE(m3.wait_for_output("relay address in use: 127.0.0.1:" + std::to_string(nodes["n1"].port), 20s))
        << m3.output();
    const std::string block = e2e::random_bytes(1 << 20, 4);
    std::string back;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((back = e2e::echo_through(moving_port, block)) != block && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(back.size(), block.size()) << back.substr(0, 80) << m3.output();
    EXPECT_TRUE(back == block);
    EXPECT_TRUE(survivor.round_trip(64 << 10, 30));
    EXPECT_EQ(sql("SELECT map_index, device_id, port FROM services ORDER BY map_index"), indexes);
}

TEST(NodeLinkOptions, AddressAndSecretGoTogetherAndAreChecked)
{
    TempDir dir;
    const auto secret = (dir.path() / "secret").string(), short_secret = (dir.path() / "short").string();
    e2e::write_file(secret, "sixteen bytes at least\n");
    e2e::write_file(short_secret, "too short\n");
    const std::vector<std::string> node{"--node-id", "n1", "--cluster-db", "host=/tmp"};
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--node-address", "10.0.0.1:8201", "--cluster-secret-file", secret}, ""},
        {{"--node-address", "[::1]:0", "--cluster-secret-file", secret}, ""},
        {{"--node-address", "10.0.0.1:8201"}, "--node-address and --cluster-secret-file go together"},
        {{"--cluster-secret-file", secret}, "--node-address and --cluster-secret-file go together"},
        {{"--node-address", "10.0.0.1"}, "--node-address needs HOST:PORT"},
        {{"--node-address", ":8201"}, "--node-address needs HOST:PORT"},
        {{"--node-address", "h:70000"}, "--node-address needs HOST:PORT"},
        {{"--cluster-secret-file", short_secret}, "--cluster-secret-file needs a readable file"},
        {{"--cluster-secret-file", secret + ".missing"}, "--cluster-secret-file needs a readable file"},
    };
    for (const auto& c : cases) {
        auto args = node;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto line = relay::parse_command_line(args);
        if (c.error.empty()) {
            EXPECT_EQ(line.error, "") << c.args[1];
            ASSERT_TRUE(line.cluster);
            EXPECT_EQ(line.cluster->node_address, c.args[1]);
            EXPECT_EQ(line.cluster->secret, "sixteen bytes at least");  // without the line end
        } else {
            EXPECT_EQ(line.error.rfind(c.error, 0), 0u) << c.args[1] << ": " << line.error;
        }
    }
}

}  // namespace
}  // namespace tunvex::cluster::test
