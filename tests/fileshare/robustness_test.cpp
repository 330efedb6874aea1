// Untrusted input: random and mangled requests never crash or stall the
// share, and the pure parsers keep their promises on any bytes.
#include "share_fixture.hpp"

#include "fileshare/byte_range.hpp"
#include "fileshare/dav_xml.hpp"
#include "fileshare/lock_table.hpp"
#include "fileshare/proppatch_body.hpp"
#include "fileshare/share_path.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

#include <random>

namespace tunvex::fileshare::test {
namespace {

namespace asio = boost::asio;

std::string random_text(std::mt19937& rng, std::size_t max_len)
{
    using namespace std::string_literals;
    static const std::string alphabet = "/.%2e0aZ \r\n:<>&?#\0\xff\xc0\xe4-"s;
    std::string s(rng() % max_len, ' ');
    for (auto& c : s)
        c = rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    return s;
}

// Valid-looking requests with one part mangled, and raw noise.
std::string mangled_request(std::mt19937& rng)
{
    static const std::vector<std::string> methods = {"GET", "PUT", "PROPFIND", "MOVE", "LOCK", "COPY", "X"};
    switch (rng() % 4) {
    case 0: return random_text(rng, 400);
    case 1:
        return methods[rng() % methods.size()] + " /" + random_text(rng, 60) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    case 2:
        return "PUT /f HTTP/1.1\r\nContent-Length: " + random_text(rng, 12) + "\r\n\r\n" + random_text(rng, 50);
    default:
        return "MOVE /f HTTP/1.1\r\nDestination: " + random_text(rng, 80) + "\r\nDepth: " + random_text(rng, 5) +
               "\r\nRange: bytes=" + random_text(rng, 10) + "\r\nTimeout: " + random_text(rng, 10) + "\r\n\r\n";
    }
}

class Robustness : public ShareTest {};

TEST_F(Robustness, MangledRequestsLeaveTheShareServing)
{
    write_file(root_ / "f", "still here");
    std::mt19937 rng(12345);
    asio::io_context io;
    for (int i = 0; i < 300; ++i) {
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::address_v4::loopback(), port_});
        boost::system::error_code ec;
        asio::write(s, asio::buffer(mangled_request(rng)), ec);
        s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        s.close(ec);  // without waiting for an answer
    }
    const auto r = request(port_, "GET", "/f");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), "still here");
    EXPECT_TRUE(share_.file_share_running());
}

// A connection that stays open after one kept-alive request; it reads one
// response whenever asked.
class KeptConnection {
public:
    KeptConnection(asio::io_context& io, std::uint16_t port) : socket_(io)
    {
        socket_.connect({asio::ip::address_v4::loopback(), port});
    }
    // The status of one GET, or 0 when the server closed the connection instead.
    int get(const std::string& target)
    {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"), ec);
        http::response<http::string_body> r;
        http::read(socket_, buffer_, r, ec);
        return ec ? 0 : static_cast<int>(r.result_int());
    }
    void close() { socket_.close(); }

private:
    asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// Clients beyond the limit are turned away, so no number of connections
// runs the process out of memory or descriptors; a place that frees up is
// served again.
TEST_F(Robustness, ConnectionsBeyondTheLimitAreClosed)
{
    write_file(root_ / "f", "x");
    ShareSettings settings;
    settings.folder = root_;
    settings.any_port = true;
    settings.max_connections = 2;
    restart(settings);

    asio::io_context io;
    KeptConnection first(io, port_), second(io, port_);
    ASSERT_EQ(first.get("/f"), 200);
    ASSERT_EQ(second.get("/f"), 200);
    for (int i = 0; i < 3; ++i) {
        KeptConnection over(io, port_);
        EXPECT_EQ(over.get("/f"), 0) << i;
    }
    EXPECT_EQ(first.get("/f"), 200);

    first.close();
    // The server notices the close on its own time: try until a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        KeptConnection again(io, port_);
        status = again.get("/f");
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(second.get("/f"), 200);
}

TEST(ParserProperties, AnyBytes)
{
    std::mt19937 rng(777);
    TempFolder temp;
    const auto root = std::filesystem::canonical(temp.path());
    for (int i = 0; i < 20000; ++i) {
        const auto text = random_text(rng, 120);
        // Escaped text never holds markup characters or invalid UTF-8.
        const auto xml = escape_xml(text);
        EXPECT_EQ(xml.find_first_of("<>\"'"), std::string::npos) << text;
        const auto href = url_encode_href(text);
        EXPECT_EQ(href.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%"),
                  std::string::npos);
        // Decoding and resolving never lead outside.
        if (const auto decoded = percent_decode(text)) {
            const auto p = resolve_share_path(root, *decoded);
            if (p.problem == PathProblem::none) {
                EXPECT_EQ(p.entry.string().rfind(root.string(), 0), 0u) << text;
            }
        }
        const auto range = byte_range_of(text, 1000);
        if (range.kind == ByteRange::Kind::part) {
            EXPECT_LE(range.first + range.length, 1000u) << text;
            EXPECT_GT(range.length, 0u) << text;
        }
        modification_time_from("<getlastmodified>" + text);
        lock_timeout_from(text);
    }
}

}  // namespace
}  // namespace tunvex::fileshare::test
