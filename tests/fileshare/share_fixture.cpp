#include "share_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <fstream>
#include <random>
#include <sstream>

namespace tunvex::fileshare::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tunvex-share-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Response exchange(std::uint16_t port, const std::string& raw, bool head)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(raw));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    parser.skip(head);
    boost::beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    EXPECT_FALSE(ec) << ec.message() << " for " << raw.substr(0, raw.find('\r'));
    return parser.release();
}

Response request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::map<std::string, std::string>& headers, const std::string& body)
{
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers)
        raw += k + ": " + v + "\r\n";
    if (!body.empty() || method == "PUT")
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return exchange(port, raw, method == "HEAD");
}

void ShareTest::SetUp()
{
    root_ = temp_.path() / "share";
    outside_ = temp_.path() / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    ShareSettings settings;
    settings.folder = root_;
    settings.port = 0;
    restart(settings);
}

void ShareTest::TearDown() { share_.stop_file_share(); }

void ShareTest::restart(ShareSettings settings)
{
    share_.stop_file_share();
    ASSERT_EQ(share_.start_file_share(settings), "");
    port_ = share_.port();
    ASSERT_NE(port_, 0);
}

}  // namespace tunvex::fileshare::test
