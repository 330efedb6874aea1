// One stalled session must not stall another: a program that stops reading
// a mapped download holds back that session only, through real relay and
// engine processes; the other mapping (of the same device, or of a third
// one) keeps answering, memory stays bounded, and the stalled stream later
// delivers every byte. Peers without flow control still carry data.
#include "chain_fixture.hpp"
#include "engine_harness.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstring>
#include <thread>

#include <poll.h>

namespace tunvex::e2e {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::free_port;

// The bytes of the download: a 64-bit mix of each 8-byte word's number, so
// that lost, repeated or reordered pieces show at their offset.
std::uint64_t word_at(std::uint64_t n)
{
    std::uint64_t z = n + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void fill_pattern(std::uint64_t offset, std::span<char> out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        out[i] = static_cast<char>(word_at(at / 8) >> (8 * (at % 8)));
    }
}

// Serves `total` bytes of the pattern to every connection, as fast as the
// connection takes them, then closes it.
class BulkService {
public:
    explicit BulkService(std::uint64_t total) : total_(total), acceptor_(io_, {asio::ip::address_v4::loopback(), 0})
    {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~BulkService()
    {
        // Closing the acceptor does not wake a blocking accept: a test that
        // failed before it connected would hang here. A connection of our
        // own ends the wait (the service then writes until it is refused).
        if (!accepted_) {
            boost::system::error_code ignored;
            tcp::socket wake(io_);
            wake.connect({asio::ip::address_v4::loopback(), port_}, ignored);
            wake.close(ignored);
        }
        thread_.join();
    }
    unsigned short port() const { return port_; }
    std::uint64_t written() const { return written_; }

private:
    void serve()
    {
        boost::system::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        accepted_ = true;
        if (ec)
            return;
        std::string chunk(64 * 1024, '\0');
        for (std::uint64_t at = 0; at < total_ && !ec;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total_ - at));
            fill_pattern(at, {chunk.data(), n});
            asio::write(socket, asio::buffer(chunk.data(), n), ec);
            at += n;
            written_ = at;
        }
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }

    const std::uint64_t total_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

// A blocking client whose reads give up when nothing arrives for 10 s (a
// receive time-out on the socket would not do: Asio's blocking reads wait
// again when the kernel's read times out).
class Client {
public:
    explicit Client(unsigned short port) : socket_(io_)
    {
        socket_.connect({asio::ip::address_v4::loopback(), port});
    }
    // Reads exactly n bytes (fewer on time-out or end of stream).
    std::string read(std::size_t n)
    {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n && readable()) {
            boost::system::error_code ec;
            got += socket_.read_some(asio::buffer(out.data() + got, n - got), ec);
            if (ec)
                break;
        }
        out.resize(got);
        return out;
    }
    // Reads to the end of the stream, checking the pattern on the way;
    // returns how many bytes matched before the first difference or the end.
    std::uint64_t read_pattern_to_end(std::uint64_t offset)
    {
        std::string got(256 * 1024, '\0'), want;
        for (;;) {
            if (!readable())
                return offset;
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(got), ec);
            want.resize(n);
            fill_pattern(offset, want);
            if (std::memcmp(got.data(), want.data(), n) != 0)
                return offset;
            offset += n;
            if (ec)
                return offset;
        }
    }
    void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

private:
    bool readable()
    {
        pollfd waiting{socket_.native_handle(), POLLIN, 0};
        return ::poll(&waiting, 1, 10000) == 1;
    }

    asio::io_context io_;
    tcp::socket socket_;
};

bool matches_pattern(const std::string& bytes, std::uint64_t offset)
{
    std::string want(bytes.size(), '\0');
    fill_pattern(offset, want);
    return bytes == want;
}

// Waits until the service's output stops moving: the stall reached it.
bool wait_stalled(const BulkService& bulk, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint64_t last = bulk.written();
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t now = bulk.written();
        if (now != last) {
            last = now;
            still_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still_since >= 1s) {
            return true;
        }
    }
    return false;
}

struct Layout {
    const char* name;
    bool echo_from_third_device;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class Isolation : public Chain, public ::testing::WithParamInterface<Layout> {};

TEST_P(Isolation, AStalledDownloadHoldsBackOnlyItsOwnSession)
{
    constexpr std::uint64_t total = 64ull << 20;
    BulkService bulk(total);
    test::EchoService echo;
    start_sharer(std::to_string(bulk.port()) + ',' + std::to_string(echo.port()));
    const unsigned short bulk_local = free_port();
    const unsigned short echo_local = free_port();
    if (GetParam().echo_from_third_device) {
        start_mapper({{bulk.port(), bulk_local}}, "mapper1");
        start_mapper({{echo.port(), echo_local}}, "mapper2");
    } else {
        start_mapper({{bulk.port(), bulk_local}, {echo.port(), echo_local}}, "mapper1");
    }

    // The download starts; then its program stops reading, as a paused one does.
    Client download(bulk_local);
    const std::string start = download.read(1 << 20);
    ASSERT_EQ(start.size(), 1u << 20);
    ASSERT_TRUE(matches_pattern(start, 0));
    ASSERT_TRUE(wait_stalled(bulk, 30s)) << "the service kept sending to a program that reads nothing";
    EXPECT_LT(bulk.written(), total);

    // The other mapping keeps answering.
    Client talk(echo_local);
    const std::string ping(64, 'p');
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 200; ++i) {
        const auto sent_at = std::chrono::steady_clock::now();
        talk.write(ping);
        ASSERT_EQ(talk.read(ping.size()), ping) << "round trip " << i << " while the download is stalled";
        slowest = std::max(slowest, std::chrono::steady_clock::now() - sent_at);
    }
    EXPECT_LT(slowest, 2s);

    // Nobody buffers the stalled stream: each process stays small.
    const std::pair<const char*, int> processes[] = {
        {"relay", relay->pid()}, {"sharer1", engines["sharer1"]->pid()}, {"mapper1", engines["mapper1"]->pid()}};
    for (const auto& [name, pid] : processes) {
        const std::size_t kib = rss_kib(pid);
        EXPECT_GT(kib, 0u) << name;
        EXPECT_LT(kib, 96u * 1024) << name << " holds " << kib << " KiB while the download is stalled";
    }

    // The download goes on and every byte arrives, in order.
    EXPECT_EQ(download.read_pattern_to_end(start.size()), total);
    EXPECT_EQ(bulk.written(), total);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Isolation,
                         ::testing::Values(Layout{"SameMappingDevice", false}, Layout{"ThirdDevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chain, EnginesWithAndWithoutFlowControlStillCarryDataBothWays)
{
    // Either end may be an engine of the original protocol.
    struct Case {
        const char* sharer_ini;
        const char* mapper_ini;
    };
    for (const Case c : {Case{"sessionwindow=0\n", ""}, Case{"", "sessionwindow=0\n"}}) {
        SCOPED_TRACE(std::string("sharer: ") + c.sharer_ini + " mapper: " + c.mapper_ini);
        constexpr std::uint64_t total = 8ull << 20;
        BulkService bulk(total);
        test::EchoService echo;
        start_sharer(std::to_string(bulk.port()) + ',' + std::to_string(echo.port()), c.sharer_ini);
        const unsigned short bulk_local = free_port();
        const unsigned short echo_local = free_port();
        start_mapper({{bulk.port(), bulk_local}, {echo.port(), echo_local}}, "mapper1", c.mapper_ini);

        const std::string data = random_bytes(4 << 20, 7);
        const std::string back = echo_through(echo_local, data);
        EXPECT_EQ(back.size(), data.size());
        EXPECT_EQ(fnv1a(back), fnv1a(data));
        Client download(bulk_local);
        EXPECT_EQ(download.read_pattern_to_end(0), total);

        for (auto& [id, p] : engines) {
            p->signal(SIGTERM);
            EXPECT_EQ(p->wait(10s), 0) << id << ": " << p->output();
        }
        engines.clear();
    }
}

}  // namespace
}  // namespace tunvex::e2e
