// The share against the WebDAV clients people use: rclone and cadaver
// (curl's exact statuses are in the other tests' raw requests).
#include "share_fixture.hpp"

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;

// Names that break careless escaping: blanks, CJK, XML and URL specials.
const std::vector<std::string> awkward_names = {"a b.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt", "<lt>&amp.txt",
                                                "100%.txt", "sub dir/inner \xE4\xB8\xAD %41.txt"};

class RealClients : public ShareTest {
protected:
    // Builds, without running, an rclone command line for an on-the-fly :webdav: remote on the
    // share, with /dev/null as config and a single retry at each level, then appends the caller's
    // arguments.
    std::vector<std::string> rclone(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"rclone", "--config", "/dev/null", "--webdav-url",
                                         "http://127.0.0.1:" + std::to_string(port_), "--webdav-vendor", "other",
                                         "--retries", "1", "--low-level-retries", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Every file below a folder with its content, by relative name.
    static std::map<std::string, std::string> files_below(const fs::path& folder)
    {
        std::map<std::string, std::string> all;
        // Only regular files are kept, keyed by path relative to the folder, so comparing two maps
        // checks every name and content but ignores empty folders.
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                all[e.path().lexically_relative(folder).string()] = read_file(e.path());
        return all;
    }
};

TEST_F(RealClients, RcloneCopySyncListMoveDelete)
{
    const auto src = temp_.path() / "src";
    // The last awkward name lies inside "sub dir", so that folder is created first.
    fs::create_directories(src / "sub dir");
    // File i holds "content i" plus i*1000 'x' bytes, so sizes differ: the fifth, nested file is
    // "content 4" followed by 4000 x's.
    for (std::size_t i = 0; i < awkward_names.size(); ++i)
        write_file(src / awkward_names[i], "content " + std::to_string(i) + std::string(i * 1000, 'x'));

    // rclone creates dst on the share; afterwards the share folder must mirror src name for name
    // and byte for byte.
    auto r = run_program(rclone({"copy", src.string(), ":webdav:dst"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(files_below(root_ / "dst"), files_below(src));

    r = run_program(rclone({"lsl", ":webdav:dst"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The listing must show each awkward name in its decoded form.
    for (const auto& n : awkward_names)
        EXPECT_NE(r.output.find(n), std::string::npos) << n << "\n" << r.output;

    // sync: a changed file, a new one and a removed one.
    write_file(src / "a b.txt", "changed and longer");
    write_file(src / "new <x>.txt", "new");
    fs::remove(src / "100%.txt");
    // After sync the changed, new and removed files must all be reflected on the share, so the two
    // maps match again.
    r = run_program(rclone({"sync", src.string(), ":webdav:dst"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(files_below(root_ / "dst"), files_below(src));

    // The target name mixes a blank, non-ASCII bytes and a lone percent sign.
    r = run_program(rclone({"moveto", ":webdav:dst/a b.txt", ":webdav:dst/moved \xE4\xB8\xAD %.txt"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "dst" / "a b.txt"));
    EXPECT_EQ(read_file(root_ / "dst" / "moved \xE4\xB8\xAD %.txt"), "changed and longer");

    r = run_program(rclone({"delete", ":webdav:dst/sub dir"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Deleting below the nested folder removes its file but leaves files outside it in place.
    EXPECT_FALSE(fs::exists(root_ / "dst" / "sub dir" / "inner \xE4\xB8\xAD %41.txt"));
    EXPECT_TRUE(fs::exists(root_ / "dst" / "new <x>.txt"));
}

TEST_F(RealClients, CadaverScriptedSession)
{
    const auto local = temp_.path() / "up.txt";
    write_file(local, "hello cadaver\n");
    const auto back = temp_.path() / "back.txt";
    // Commands fed to cadaver on standard input: a folder, an upload, a locked re-upload, copy,
    // move, a download back to a local file, delete and a listing.
    const std::string script = "mkcol newdir\ncd newdir\nput " + local.string() +
                               " remote.txt\nlock remote.txt\nput " + local.string() +
                               " remote.txt\nunlock remote.txt\ncopy remote.txt copy.txt\n"
                               "move remote.txt moved.txt\nget moved.txt " + back.string() +
                               "\ndelete copy.txt\nls\nquit\n";
    const auto r = run_program({"cadaver", "http://127.0.0.1:" + std::to_string(port_) + "/"}, script);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Besides the exit code, no step may print "failed", and the share must not be reported as not
    // WebDAV-enabled.
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not WebDAV-enabled"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(back), "hello cadaver\n");
    EXPECT_EQ(read_file(root_ / "newdir" / "moved.txt"), "hello cadaver\n");
    EXPECT_FALSE(fs::exists(root_ / "newdir" / "copy.txt"));
    EXPECT_FALSE(fs::exists(root_ / "newdir" / "remote.txt"));
    EXPECT_NE(r.output.find("moved.txt"), std::string::npos);
}

TEST_F(RealClients, CurlUploadsWithExpectContinueAndDownloads)
{
    const auto big = temp_.path() / "big.bin";
    // 3 << 20 bytes is 3 MiB, filled below with a varying pattern so misplaced or dropped chunks
    // change the content.
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(big, data);
    const auto base = "http://127.0.0.1:" + std::to_string(port_);
    // curl asks "Expect: 100-continue" for bodies of this size.
    auto r = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", big.string(),
                          base + "/up%20load.bin"});
    // The %20 in the target is decoded, so the file lands as "up load.bin" and is answered 201 as
    // new.
    EXPECT_EQ(r.output, "201");
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both 3 MiB strings.
    EXPECT_TRUE(read_file(root_ / "up load.bin") == data);
    r = run_program({"curl", "-sS", "-o", (temp_.path() / "down.bin").string(), "-w", "%{http_code}",
                     base + "/up%20load.bin"});
    EXPECT_EQ(r.output, "200");
    EXPECT_TRUE(read_file(temp_.path() / "down.bin") == data);
    r = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-r", "100-199",
                     base + "/up%20load.bin"});
    // The range of bytes 100 to 199 is answered 206 as partial content.
    EXPECT_EQ(r.output, "206");
}

}  // namespace
}  // namespace tunvex::fileshare::test
