// The whole chain as users run it: tunvexserver, a sharing and a mapping
// `tunvex runcmd` engine configured by config.ini, a real TCP service and
// real clients on loopback.
#include "child_process.hpp"
#include "engine_harness.hpp"
#include "relay_fixture.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>

namespace tunvex::e2e {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using relay::test::TempDir;
using test::ChildProcess;
using test::free_port;

const std::filesystem::path bin(TUNVEX_BIN_DIR);

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t fnv1a(const std::string& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

// Sends `data` through a TCP connection and reads the same amount back,
// both directions at once.
std::string echo_through(unsigned short port, const std::string& data)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::string back(data.size(), '\0');
    boost::system::error_code read_ec;
    std::thread reader([&] { asio::read(socket, asio::buffer(back), read_ec); });
    boost::system::error_code write_ec;
    asio::write(socket, asio::buffer(data), write_ec);
    reader.join();
    if (read_ec || write_ec)
        return "failed: " + (read_ec ? read_ec.message() : write_ec.message());
    return back;
}

class Chain : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"relay", "share", "map", "www"})
            std::filesystem::create_directories(dir.path() / sub);
        relay = std::make_unique<ChildProcess>(bin / "tunvexserver", std::vector<std::string>{"--port", "0"},
                                               dir.path() / "relay", dir.path() / "relay" / "relay.log");
        relay_port = test::relay_port(*relay, 10s).value_or(0);
        ASSERT_NE(relay_port, 0) << relay->output();
        // Engines have no "dvs:": let ungrouped devices see each other.
        relay::test::TestNet net;
        relay::test::TestDevice admin(net, relay_port);
        ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(relay_port) + " -1 1 0.0 0.0 5 0.0 0.0 "));
        ASSERT_EQ(admin.expect("qry:"), "qry:setcfg");
    }

    void TearDown() override
    {
        for (auto* p : {mapper.get(), sharer.get()}) {
            if (p)
                p->signal(SIGTERM);
        }
        for (auto* p : {mapper.get(), sharer.get()}) {
            if (!p)
                continue;
            EXPECT_EQ(p->wait(10s), 0) << p->output();
        }
        if (http) {
            http->signal(SIGTERM);
            http->wait(5s);
        }
        relay->signal(SIGTERM);
        EXPECT_EQ(relay->wait(10s), 0) << relay->output();
    }

    std::string client_ini(const std::string& id) const
    {
        return "[TunvexClient]\nhost=127.0.0.1:" + std::to_string(relay_port) + "\nid=" + id + "\npinginter=5\n";
    }

    void start_sharer(const std::string& ports)
    {
        write_file(dir.path() / "share" / "config.ini", client_ini("sharer1") + "serviceport=" + ports + "\naccesstype=0\n");
        sharer = std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, dir.path() / "share",
                                                dir.path() / "share" / "out.log");
    }

    // One [map…] section per (service port, local port).
    void start_mapper(const std::vector<std::pair<unsigned short, unsigned short>>& maps)
    {
        std::string ini = client_ini("mapper1") + "localport=" + std::to_string(maps.front().second) + "\n";
        int n = 0;
        for (auto [service, local] : maps)
            ini += "[map" + std::to_string(++n) + "]\ndevice=sharer1\nport=" + std::to_string(service) +
                   "\nlocalport=" + std::to_string(local) + "\n";
        write_file(dir.path() / "map" / "config.ini", ini);
        mapper = std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, dir.path() / "map",
                                                dir.path() / "map" / "out.log");
        for (int i = 1; i <= n; ++i)
            ASSERT_TRUE(mapper->wait_for_output("mapping [map" + std::to_string(i) + "]: local port", 20s))
                << mapper->output() << relay->output();
    }

    TempDir dir;
    std::unique_ptr<ChildProcess> relay;
    std::unique_ptr<ChildProcess> sharer;
    std::unique_ptr<ChildProcess> mapper;
    std::unique_ptr<ChildProcess> http;
    unsigned short relay_port = 0;
};

TEST_F(Chain, EchoAndHttpStreamsStayByteExactAcrossSessions)
{
    test::EchoService echo;
    // python3 -m http.server serves a file that curl fetches through the chain.
    const std::string blob = random_bytes(6 << 20, 1);
    write_file(dir.path() / "www" / "blob.bin", blob);
    const unsigned short http_port = free_port();
    http = std::make_unique<ChildProcess>("/usr/bin/python3",
                                          std::vector<std::string>{"-m", "http.server", std::to_string(http_port),
                                                                   "--bind", "127.0.0.1"},
                                          dir.path() / "www", dir.path() / "http.log");
    ASSERT_TRUE(http->wait_for_output("Serving HTTP", 10s)) << http->output();

    start_sharer(std::to_string(echo.port()) + ',' + std::to_string(http_port));
    const unsigned short echo_local = free_port();
    const unsigned short http_local = free_port();
    start_mapper({{echo.port(), echo_local}, {http_port, http_local}});

    // Four echo sessions and two downloads at the same time.
    constexpr int sessions = 4;
    std::vector<std::string> sent(sessions), back(sessions);
    std::vector<std::thread> clients;
    for (int i = 0; i < sessions; ++i) {
        sent[i] = random_bytes(3 << 20, 100 + i);
        clients.emplace_back([&, i] { back[i] = echo_through(echo_local, sent[i]); });
    }
    std::vector<std::unique_ptr<ChildProcess>> downloads;
    for (int i = 0; i < 2; ++i)
        downloads.push_back(std::make_unique<ChildProcess>(
            "/usr/bin/curl",
            std::vector<std::string>{"-sS", "--max-time", "60", "-o", "got" + std::to_string(i) + ".bin",
                                     "http://127.0.0.1:" + std::to_string(http_local) + "/blob.bin"},
            dir.path(), dir.path() / ("curl" + std::to_string(i) + ".log")));
    for (auto& t : clients)
        t.join();
    for (int i = 0; i < sessions; ++i) {
        EXPECT_EQ(back[i].size(), sent[i].size()) << back[i].substr(0, 80);
        EXPECT_EQ(fnv1a(back[i]), fnv1a(sent[i])) << "echo session " << i;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(downloads[i]->wait(60s), 0) << downloads[i]->output();
        const std::string got = read_file(dir.path() / ("got" + std::to_string(i) + ".bin"));
        EXPECT_EQ(got.size(), blob.size());
        EXPECT_EQ(fnv1a(got), fnv1a(blob)) << "download " << i;
    }
    EXPECT_EQ(echo.accepted(), sessions);
}

TEST_F(Chain, SharerLeavingClosesTheMappedConnection)
{
    test::EchoService echo;
    start_sharer(std::to_string(echo.port()));
    const unsigned short local = free_port();
    start_mapper({{echo.port(), local}});

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), local));
    std::string hello = "hello", reply(5, '\0');
    asio::write(socket, asio::buffer(hello));
    asio::read(socket, asio::buffer(reply));
    EXPECT_EQ(reply, hello);

    // The sharing engine goes away: the relay sends "close:" and the mapping
    // engine closes the local connection.
    sharer->signal(SIGTERM);
    EXPECT_EQ(sharer->wait(10s), 0);
    sharer.reset();
    std::array<char, 16> rest;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(rest), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_TRUE(relay->wait_for_output("logout sharer1", 5s)) << relay->output();
}

}  // namespace
}  // namespace tunvex::e2e
