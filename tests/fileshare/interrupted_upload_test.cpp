// An upload that does not finish leaves the old file as it was and no
// temporary file behind, whether the client goes away or the share stops.
#include "share_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

bool has_upload_files(const fs::path& folder)
{
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".tunvex-upload-"))
            return true;
    return false;
}

// Waits (generously) for a condition that another thread makes true.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class InterruptedUpload : public ShareTest {
protected:
    // Sends the header and part of a body, and waits until the server holds
    // the partial upload on disk.
    void start_partial_put(asio::ip::tcp::socket& s)
    {
        s.connect({asio::ip::address_v4::loopback(), port_});
        const std::string head = "PUT /keep.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
        asio::write(s, asio::buffer(head + std::string(1000, 'n')));
        ASSERT_TRUE(eventually([&] { return has_upload_files(root_); }));
        // Meanwhile readers see the old file.
        EXPECT_EQ(request(port_, "GET", "/keep.txt").body(), "old");
    }
};

TEST_F(InterruptedUpload, ClientGoesAway)
{
    write_file(root_ / "keep.txt", "old");
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    start_partial_put(s);
    s.close();
    EXPECT_TRUE(eventually([&] { return !has_upload_files(root_); }));
    EXPECT_EQ(read_file(root_ / "keep.txt"), "old");
}

TEST_F(InterruptedUpload, ShareStops)
{
    write_file(root_ / "keep.txt", "old");
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    start_partial_put(s);
    share_.stop_file_share();
    EXPECT_FALSE(has_upload_files(root_));
    EXPECT_EQ(read_file(root_ / "keep.txt"), "old");
}

}  // namespace
}  // namespace tunvex::fileshare::test
