/*
 * Implements the chain fixture and the helpers the tests share. SetUp launches tunvexserver on
 * port 0 in its own folder, reads back the port it chose and turns on visibility of ungrouped
 * devices through an admin "qry:setcfg". start_engine writes a config.ini from client_ini plus
 * extra lines and launches `tunvex runcmd` in the device's folder, keeping the process in
 * `engines`; start_sharer and start_mapper only build those extra lines. TearDown stops the
 * engines, then the HTTP server, then the relay.
 */
#include "chain_fixture.hpp"

#include "engine_harness.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tunvex::e2e {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::ChildProcess;

namespace {
// Set at compile time through TUNVEX_BIN_DIR; tunvexserver and tunvex are launched from here.
const std::filesystem::path bin(TUNVEX_BIN_DIR);
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode writes and reads bytes unchanged, with no newline translation; a failed open
    // writes nothing and reports nothing.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file gives an empty string, which the tests' size checks
    // then catch.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t fnv1a(const std::string& bytes)
{
    // 64-bit FNV-1a, starting from the offset basis: each byte is xored in, then the value is
    // multiplied by the prime, wrapping modulo 2^64. Taking bytes as unsigned char keeps values
    // above 0x7F from sign-extending; tests compare multi-MiB payloads by this hash.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string random_bytes(std::size_t n, unsigned seed)
{
    // The same seed gives the same bytes on every run; each 64-bit draw is cut to its low 8 bits.
    std::mt19937_64 random(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

std::string echo_through(unsigned short port, const std::string& data)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::string back(data.size(), '\0');
    boost::system::error_code read_ec;
    std::atomic<bool> done{false};
    // Reading on its own thread lets the whole payload be written while the echo comes back.
    // Writing several MiB first and reading afterwards could block once both directions' socket
    // buffers are full.
    std::thread reader([&] {
        asio::read(socket, asio::buffer(back), read_ec);
        done = true;
    });
    // A path that stalls fails the test after a minute instead of hanging it.
    std::thread watchdog([&] {
        // 600 polls of 100 ms make one minute. The shutdown makes the blocked read and write
        // return with an error.
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        boost::system::error_code ignored;
        if (!done)
            socket.shutdown(tcp::socket::shutdown_both, ignored);
    });
    boost::system::error_code write_ec;
    asio::write(socket, asio::buffer(data), write_ec);
    reader.join();
    watchdog.join();
    // A read error is reported before a write error; the "failed: " text never equals the sent
    // data, so the comparison fails and shows the reason.
    if (read_ec || write_ec)
        return "failed: " + (read_ec ? read_ec.message() : write_ec.message());
    return back;
}

std::size_t rss_kib(int pid)
{
    // Linux /proc only. The line reads like "VmRSS:  1234 kB": substr(6) drops the key and >>
    // skips the spaces; a missing process or line gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) {
            std::istringstream fields(line.substr(6));
            std::size_t kib = 0;
            fields >> kib;
            return kib;
        }
    return 0;
}

void Chain::SetUp()
{
    std::filesystem::create_directories(dir.path() / "relay");
    std::filesystem::create_directories(dir.path() / "www");
    std::vector<std::string> args{"--port", "0"};
    // relay_extra_args must be filled before SetUp runs.
    args.insert(args.end(), relay_extra_args.begin(), relay_extra_args.end());
    // Working in the relay folder keeps its files under the temporary directory.
    relay = std::make_unique<ChildProcess>(bin / "tunvexserver", args,
                                           dir.path() / "relay", dir.path() / "relay" / "relay.log");
    // Port 0 lets the relay pick a free port, which relay_port reads within 10 s; 0 means it was
    // not found and fails the assertion.
    relay_port = test::relay_port(*relay, 10s).value_or(0);
    ASSERT_NE(relay_port, 0) << relay->output();
    // Engines have no "dvs:": let ungrouped devices see each other.
    relay::test::TestNet net;
    relay::test::TestDevice admin(net, relay_port);
    ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(relay_port) + " -1 1 0.0 0.0 5 0.0 0.0 "));
    ASSERT_EQ(admin.expect("qry:"), "qry:setcfg");
}

void Chain::TearDown()
{
    // Every engine is signalled before any is awaited, so they shut down in parallel instead of
    // one 10 s wait after another; each must exit with 0. A test that moves an engine out of
    // `engines` stops it itself.
    for (auto& [id, p] : engines)
        p->signal(SIGTERM);
    for (auto& [id, p] : engines)
        EXPECT_EQ(p->wait(10s), 0) << id << ": " << p->output();
    if (http) {
        http->signal(SIGTERM);
        http->wait(5s);
    }
    if (relay) {
        relay->signal(SIGTERM);
        EXPECT_EQ(relay->wait(10s), 0) << relay->output();
    }
}

std::string Chain::client_ini(const std::string& id) const
{
    const std::string address =
        relay_address_lines.empty() ? "host=127.0.0.1:" + std::to_string(relay_port) + "\n" : relay_address_lines;
    return "[TunvexClient]\n" + address + "id=" + id + "\npinginter=5\n";
}

ChildProcess& Chain::start_engine(const std::string& id, const std::string& more_ini)
{
    const auto folder = dir.path() / id;
    std::filesystem::create_directories(folder);
    write_file(folder / "config.ini", client_ini(id) + more_ini);
    // A repeated id reuses the folder, overwrites its config.ini and replaces the stored process.
    auto& p = engines[id];
    p = std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, folder, folder / "out.log");
    return *p;
}

void Chain::start_sharer(const std::string& ports, const std::string& more_ini)
{
    // `ports` is comma-separated, e.g. "5000,8000"; an empty string shares no plain port.
    // accesstype=0 is the automatic access mode.
    start_engine("sharer1", "serviceport=" + ports + "\naccesstype=0\n" + more_ini);
}

ChildProcess& Chain::start_mapper(const std::vector<std::pair<unsigned short, unsigned short>>& maps,
                                  const std::string& id, const std::string& more_ini)
{
    // `maps` must not be empty: the top-level localport is taken from the first mapping.
    std::string ini = "localport=" + std::to_string(maps.front().second) + "\n" + more_ini;
    int n = 0;
    // Sections count from 1: {{7000, 41000}, {8000, 41001}} gives [map1] with port=7000 and
    // localport=41000, then [map2] with port=8000 and localport=41001.
    for (auto [service, local] : maps)
        ini += "[map" + std::to_string(++n) + "]\ndevice=sharer1\nport=" + std::to_string(service) +
               "\nlocalport=" + std::to_string(local) + "\n";
    auto& mapper = start_engine(id, ini);
    // Each mapping's log line is awaited for up to 20 s; a miss fails softly and prints both the
    // mapper's and the relay's output.
    for (int i = 1; i <= n; ++i)
        EXPECT_TRUE(mapper.wait_for_output("mapping [map" + std::to_string(i) + "]: local port", 20s))
            << mapper.output() << relay->output();
    return mapper;
}

}  // namespace tunvex::e2e
