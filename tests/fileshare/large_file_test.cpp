// 1 GiB down and up through real curl while the share's memory is watched:
// files stream from and to disk, so the resident size stays flat.
#include "share_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t one_gib = 1ull << 30;
// What a transfer may add to the process's resident size.
constexpr std::size_t allowed_growth_kib = 32 * 1024;

std::size_t rss_kib()
{
    std::ifstream status("/proc/self/status");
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

// The largest resident size seen while it runs (this process holds the share;
// curl runs in its own).
class RssWatch {
public:
    RssWatch() : peak_(rss_kib()), thread_([this] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    })
    {
    }
    std::size_t stop()
    {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_;
    std::thread thread_;
};

class LargeFile : public ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        ShareSettings settings;
        settings.folder = root_;
        settings.any_port = true;
        settings.max_write_bytes = 2 * one_gib;
        restart(settings);
        // Sparse: no disk is used for the source.
        source_ = temp_.path() / "source.bin";
        const int fd = ::open(source_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(one_gib)), 0);
        ::close(fd);
    }
    fs::path source_;
};

TEST_F(LargeFile, GetAndPutOfOneGibKeepMemoryFlat)
{
    fs::copy_file(source_, root_ / "big.bin");  // sparse copies stay sparse
    const auto url = "http://127.0.0.1:" + std::to_string(port_);
    // Warm up: one small request so the server's buffers exist before the baseline.
    request(port_, "GET", "/");
    const auto baseline = rss_kib();

    RssWatch get_watch;
    auto r = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", url + "/big.bin"});
    const auto get_peak = get_watch.stop();
    EXPECT_EQ(r.output, "200 " + std::to_string(one_gib));
    EXPECT_LT(get_peak - baseline, allowed_growth_kib) << "peak " << get_peak << " KiB, baseline " << baseline;

    RssWatch put_watch;
    r = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", source_.string(),
                     url + "/uploaded.bin"});
    const auto put_peak = put_watch.stop();
    EXPECT_EQ(r.output, "201");
    EXPECT_EQ(fs::file_size(root_ / "uploaded.bin"), one_gib);
    EXPECT_LT(put_peak - baseline, allowed_growth_kib) << "peak " << put_peak << " KiB, baseline " << baseline;
}

}  // namespace
}  // namespace tunvex::fileshare::test
