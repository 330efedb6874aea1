// The folder share of a headless engine reached from another device through
// the relay: rclone against the mapped port.
#include "chain_fixture.hpp"
#include "engine_harness.hpp"

namespace tunvex::e2e {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::free_port;

class FileShareChain : public Chain {
protected:
    // Runs rclone against the share through local port `port`; its exit code.
    std::optional<int> rclone(unsigned short port, std::vector<std::string> args, const std::string& log)
    {
        // The --config /dev/null and inline ":webdav:" remote keep any user rclone configuration
        // out of the run. The low retry counts make failures show quickly.
        std::vector<std::string> argv = {"--config", "/dev/null", "--webdav-url",
                                         "http://127.0.0.1:" + std::to_string(port), "--webdav-vendor", "other",
                                         "--retries", "1", "--low-level-retries", "2"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p("/usr/bin/rclone", argv, dir.path(), dir.path() / log);
        // Waits up to 120 s and keeps the output for failure messages. The second, short wait
        // supplies the exit code, so a run that has not finished does not compare equal to 0.
        last_output_ = p.wait(120s) ? p.output() : "(rclone did not finish)";
        return p.wait(1s);
    }
    std::string last_output_;
};

TEST_F(FileShareChain, RcloneThroughTwoEnginesAndTheRelay)
{
    const auto shared = dir.path() / "shared";
    const auto src = dir.path() / "src";
    fs::create_directories(shared);
    fs::create_directories(src / "sub dir");
    // Names with spaces, angle brackets, a percent sign and bytes above 0x7F check that names
    // survive the WebDAV path through the chain.
    write_file(shared / "hello \xE4\xB8\xAD\xE6\x96\x87.txt", "hello");
    const std::string blob = random_bytes(4 << 20, 7);
    write_file(src / "sub dir" / "blob <1> 100%.bin", blob);
    write_file(src / "a b.txt", "ab");

    const unsigned short webdav = free_port();
    // Shares no plain port; the WebDAV port is reached through the mapping below like any shared
    // service.
    start_sharer("", "enablewebdav=1\nwebdavfolder=" + shared.string() + "\nwebdavport=" + std::to_string(webdav) +
                         "\n");
    // The mapper starts only after the sharer reports its file share.
    ASSERT_TRUE(engines["sharer1"]->wait_for_output("file share: ", 20s)) << engines["sharer1"]->output();
    const unsigned short local = free_port();
    start_mapper({{webdav, local}});

    ASSERT_EQ(rclone(local, {"lsl", ":webdav:"}, "lsl.log"), 0) << last_output_;
    EXPECT_NE(last_output_.find("hello \xE4\xB8\xAD\xE6\x96\x87.txt"), std::string::npos) << last_output_;

    // An upload and then a download of the same tree give a full round trip, each checked by hash
    // against the original.
    ASSERT_EQ(rclone(local, {"copy", src.string(), ":webdav:up"}, "copy.log"), 0) << last_output_;
    EXPECT_EQ(fnv1a(read_file(shared / "up" / "sub dir" / "blob <1> 100%.bin")), fnv1a(blob));
    EXPECT_EQ(read_file(shared / "up" / "a b.txt"), "ab");

    const auto back = dir.path() / "back";
    ASSERT_EQ(rclone(local, {"copy", ":webdav:up", back.string()}, "back.log"), 0) << last_output_;
    EXPECT_EQ(fnv1a(read_file(back / "sub dir" / "blob <1> 100%.bin")), fnv1a(blob));

    // A server-side move and then a purge, both checked directly in the shared folder.
    ASSERT_EQ(rclone(local, {"moveto", ":webdav:up/a b.txt", ":webdav:moved.txt"}, "move.log"), 0) << last_output_;
    EXPECT_EQ(read_file(shared / "moved.txt"), "ab");
    ASSERT_EQ(rclone(local, {"purge", ":webdav:up"}, "purge.log"), 0) << last_output_;
    EXPECT_FALSE(fs::exists(shared / "up"));
}

}  // namespace
}  // namespace tunvex::e2e
