/*
 * Provides the helpers behind the file share tests: self-removing temporary folders, whole-file
 * reads and writes, a blocking loopback HTTP client, a program runner with a time limit, and the
 * ShareTest fixture. SetUp creates sibling folders share and outside under one TempFolder, starts
 * FileShare on share with any free port, and stores that port in port_. Tests then send requests
 * to port_ through request, which formats the bytes and hands them to send_raw. TearDown stops the
 * share, and the TempFolder destructor removes everything on disk afterwards.
 */
#include "share_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <random>
#include <sstream>

namespace tunvex::fileshare::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    std::random_device rd;
    // The name joins two random_device draws, so fixtures created side by side land in different
    // folders.
    path_ = fs::temp_directory_path() / ("tunvex-share-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // Only the top folder gets owner rights back. A test that locks a sub-folder must restore it
    // itself, or remove_all fails quietly into ec.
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

Response send_raw(std::uint16_t port, const std::string& raw, bool head)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    // A server that never answers fails the test instead of hanging it.
    const timeval limit{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Each request opens a new connection and writes the bytes exactly as given, so tests can send
    // malformed or chunked requests that request would never build.
    asio::write(socket, asio::buffer(raw));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The body limit is 64 << 20 bytes, 64 MiB, so large downloads still parse.
    parser.body_limit(64u << 20);
    // A HEAD reply carries a Content-Length but no body. Without skip, the parser would wait for
    // body bytes that never arrive.
    parser.skip(head);
    boost::beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    // A read error is recorded, but whatever was parsed is still returned. The message shows the
    // request line, meaning the raw bytes up to the first CR.
    EXPECT_FALSE(ec) << ec.message() << " for " << raw.substr(0, raw.find('\r'));
    return parser.release();
}

Response request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::map<std::string, std::string>& headers, const std::string& body)
{
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers)
        raw += k + ": " + v + "\r\n";
    // Every PUT carries a Content-Length, so an empty upload is sent as length 0. Other methods
    // with an empty body send no length at all.
    if (!body.empty() || method == "PUT")
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return send_raw(port, raw, method == "HEAD");
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds limit)
{
    // The input and output files live in a TempFolder that is removed on return, after the output
    // has been read.
    TempFolder io;
    const auto in = io.path() / "in";
    const auto out = io.path() / "out";
    write_file(in, input);
    ProgramResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child reads stdin from the input file and sends both stdout and stderr to the one
        // output file, so output holds both streams interleaved.
        const int in_fd = ::open(in.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp needs the argument array to end with a null pointer. If exec fails, the child
        // exits with 127, and the parent reports that as the exit code.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // If fork fails, the result keeps exit_code -1 and empty output.
    if (pid < 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // The parent polls every 20 ms without blocking. On timeout it kills the child, reaps it, and
    // returns with exit_code still -1 and a note appended to the output.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.output = read_file(out) + "\n(killed after the time limit)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_file(out);
    return result;
}

void ShareTest::SetUp()
{
    root_ = temp_.path() / "share";
    outside_ = temp_.path() / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    ShareSettings settings;
    settings.folder = root_;
    settings.any_port = true;
    restart(settings);
}

void ShareTest::TearDown() { share_.stop_file_share(); }

void ShareTest::restart(ShareSettings settings)
{
    // The running share is stopped first, so a test can call restart again with other settings. A
    // failed ASSERT leaves only this helper, not the calling test.
    share_.stop_file_share();
    ASSERT_EQ(share_.start_file_share(settings), "");
    // With any_port set, the share picks its own port, which is why a port of zero counts as a
    // failed start.
    port_ = share_.port();
    ASSERT_NE(port_, 0);
}

}  // namespace tunvex::fileshare::test
