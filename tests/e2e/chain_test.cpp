// The whole chain as users run it: tunvexserver, a sharing and a mapping
// `tunvex runcmd` engine configured by config.ini, a real TCP service and
// real clients on loopback.
#include "chain_fixture.hpp"
#include "engine_harness.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <csignal>

namespace tunvex::e2e {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::ChildProcess;
using test::free_port;

// Six transfers run at once: four 3 MiB echo sessions and two 6 MiB HTTP downloads, each checked
// by size and FNV-1a hash.
TEST_F(Chain, EchoAndHttpStreamsStayByteExactAcrossSessions)
{
    test::EchoService echo;
    // python3 -m http.server serves a file that curl fetches through the chain.
    const std::string blob = random_bytes(6 << 20, 1);
    write_file(dir.path() / "www" / "blob.bin", blob);
    const unsigned short http_port = free_port();
    // Kept in the fixture's `http` member so TearDown stops the server.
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
        // `i` is captured by value, so each thread writes only its own slot in `back`.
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
        // Size is compared first; a "failed: ..." result then shows its first 80 characters.
        EXPECT_EQ(back[i].size(), sent[i].size()) << back[i].substr(0, 80);
        EXPECT_EQ(fnv1a(back[i]), fnv1a(sent[i])) << "echo session " << i;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(downloads[i]->wait(60s), 0) << downloads[i]->output();
        const std::string got = read_file(dir.path() / ("got" + std::to_string(i) + ".bin"));
        EXPECT_EQ(got.size(), blob.size());
        EXPECT_EQ(fnv1a(got), fnv1a(blob)) << "download " << i;
    }
    // One accepted connection per echo session is expected at the service.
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
    auto sharer = std::move(engines["sharer1"]);
    engines.erase("sharer1");
    sharer->signal(SIGTERM);
    EXPECT_EQ(sharer->wait(10s), 0);
    std::array<char, 16> rest;
    boost::system::error_code ec;
    // Blocks until the mapping engine closes the local connection; either EOF or a reset counts as
    // closed.
    socket.read_some(asio::buffer(rest), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    // The relay's log confirms that it saw the sharer leave.
    EXPECT_TRUE(relay->wait_for_output("logout sharer1", 5s)) << relay->output();
}

}  // namespace
}  // namespace tunvex::e2e
