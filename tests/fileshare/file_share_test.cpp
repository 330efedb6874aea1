// Start, stop, running state and port of the share.
#include "share_fixture.hpp"

#include "model/records.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <limits>

namespace tunvex::fileshare::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Reports whether a blocking TCP connect to address:port succeeds; the socket closes when the
// function returns.
bool connects(const char* address, std::uint16_t port)
{
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address(address), port}, ec);
    return !ec;
}

TEST(FileShareLifecycle, RunsOnlyBetweenABoundPortAndStop)
{
    TempFolder folder;
    FileShare share;
    EXPECT_FALSE(share.file_share_running());
    EXPECT_EQ(share.port(), 0);

    ShareSettings settings;
    settings.folder = folder.path();
    // any_port with port left at 0 lets the share take any free port; an empty string from start
    // means success.
    settings.any_port = true;
    ASSERT_EQ(share.start_file_share(settings), "");
    EXPECT_TRUE(share.file_share_running());
    const auto port = share.port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(connects("127.0.0.1", port));
    // Starting again while running changes nothing.
    EXPECT_EQ(share.start_file_share(settings), "");
    EXPECT_EQ(share.port(), port);

    share.stop_file_share();
    EXPECT_FALSE(share.file_share_running());
    EXPECT_EQ(share.port(), 0);
    // After stop the port refuses connections, so the listener is really closed, not just marked
    // as stopped.
    EXPECT_FALSE(connects("127.0.0.1", port));
    share.stop_file_share();  // stopped already: nothing happens
}

// No sign-in: only this machine (and the engine on it) may connect.
TEST(FileShareLifecycle, ListensOnLoopbackOnly)
{
    TempFolder folder;
    FileShare share;
    ShareSettings settings;
    settings.folder = folder.path();
    settings.any_port = true;
    ASSERT_EQ(share.start_file_share(settings), "");
    EXPECT_TRUE(connects("127.0.0.1", share.port()));
    EXPECT_FALSE(connects("127.0.0.2", share.port()));
}

TEST(FileShareLifecycle, ReportsWhyItDidNotStart)
{
    TempFolder folder;
    asio::io_context io;
    // Keeps a loopback port bound, so a share told to use busy_port fails to bind; any_port stays
    // unset in every case.
    tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
    const auto busy_port = taken.local_endpoint().port();

    struct Case {
        const char* what;
        std::filesystem::path folder;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"port taken", folder.path(), busy_port},
        {"no folder set", {}, 0},
        {"folder missing", folder.path() / "missing", 0},
    };
    for (const auto& c : cases) {
        FileShare share;
        ShareSettings settings;
        settings.folder = c.folder;
        settings.port = c.port;
        // Each failure must come with a non-empty reason, leave the share not running and report
        // port 0.
        EXPECT_NE(share.start_file_share(settings), "") << c.what;
        EXPECT_FALSE(share.file_share_running()) << c.what;
        EXPECT_EQ(share.port(), 0) << c.what;
    }
}

TEST(FileShareSettings, FromTheClientRecord)
{
    tunvexservice::ForwardInfo record;
    record.webdavfolder = "/srv/share/";
    record.webdavport = 8601;
    // The field is in MiB: 4096 << 20 = 4294967296 bytes, which is 2^32 and so cannot fit in 32
    // bits.
    record.maxallowwebdavwrite = 4096;  // beyond 32-bit arithmetic: still 4 GiB
    record.enablewebdavwrite = false;
    record.enablewebdavdel = true;
    const auto s = share_settings_from(record);
    EXPECT_EQ(s.folder, "/srv/share/");
    EXPECT_EQ(s.port, 8601);
    EXPECT_EQ(s.max_write_bytes, 4096ull << 20);
    EXPECT_FALSE(s.allow_write);
    EXPECT_TRUE(s.allow_delete);

    // A negative limit maps to a max_write_bytes of 0.
    record.maxallowwebdavwrite = -1;
    EXPECT_EQ(share_settings_from(record).max_write_bytes, 0u);
}

// A port in config.ini or archive.xml that names no port is refused with a
// message naming it, never served on some other port the engine does not
// announce.
TEST(FileShareSettings, APortOutOfRangeIsRefused)
{
    TempFolder folder;
    tunvexservice::ForwardInfo record;
    record.webdavfolder = folder.path().string();
    // Every value outside 1 to 65535, including 0 and the int32 minimum, must be refused with
    // "port N is not a port number", where N is the value as given.
    for (const std::int32_t port : {0, -1, 65536, 70000, std::numeric_limits<std::int32_t>::min()}) {
        record.webdavport = port;
        FileShare share;
        const auto why = share.start_file_share(share_settings_from(record));
        EXPECT_NE(why.find("port " + std::to_string(port) + " is not a port number"), std::string::npos)
            << port << ": " << why;
        EXPECT_FALSE(share.file_share_running()) << port;
        EXPECT_EQ(share.port(), 0) << port;
    }
}

}  // namespace
}  // namespace tunvex::fileshare::test
