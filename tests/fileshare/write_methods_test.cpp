// PUT, MKCOL, DELETE, MOVE, COPY and PROPPATCH: statuses, what changes on
// disk, and the write and delete switches.
#include "share_fixture.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;

class WriteMethods : public ShareTest {};

TEST_F(WriteMethods, PutCreatesReplacesAndRefuses)
{
    // A new file gets 201 and a replaced file gets 204, as the next request shows.
    auto r = request(port_, "PUT", "/new.txt", {}, "first");
    EXPECT_EQ(r.result_int(), 201);
    EXPECT_EQ(read_file(root_ / "new.txt"), "first");

    r = request(port_, "PUT", "/new.txt", {}, "second, longer");
    EXPECT_EQ(r.result_int(), 204);
    EXPECT_EQ(read_file(root_ / "new.txt"), "second, longer");

    // An empty PUT still creates the file, because request sends Content-Length 0.
    r = request(port_, "PUT", "/empty.txt", {}, "");
    EXPECT_EQ(r.result_int(), 201);
    EXPECT_TRUE(fs::exists(root_ / "empty.txt"));

    // A missing parent folder gives 409, and so does a PUT onto an existing folder, which is left
    // in place.
    EXPECT_EQ(request(port_, "PUT", "/no/such/folder.txt", {}, "x").result_int(), 409);
    fs::create_directory(root_ / "adir");
    EXPECT_EQ(request(port_, "PUT", "/adir", {}, "x").result_int(), 409);
    EXPECT_TRUE(fs::is_directory(root_ / "adir"));

    // Nothing of the uploads is left behind.
    for (const auto& e : fs::directory_iterator(root_))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tunvex-upload-")) << e.path();
}

TEST_F(WriteMethods, PutKeepsTheModeOfAReplacedFile)
{
    write_file(root_ / "script.sh", "old");
    // The file is given mode 0740 (owner_all is 0700 plus group_read 040). The replaced file must
    // keep that mode.
    fs::permissions(root_ / "script.sh", fs::perms::owner_all | fs::perms::group_read);
    ASSERT_EQ(request(port_, "PUT", "/script.sh", {}, "new").result_int(), 204);
    EXPECT_EQ(fs::status(root_ / "script.sh").permissions(), fs::perms::owner_all | fs::perms::group_read);
}

TEST_F(WriteMethods, PutOverTheLimitIsRefusedAndKeepsTheOldFile)
{
    ShareSettings settings;
    settings.folder = root_;
    settings.any_port = true;
    // With the limit at 10 bytes, 11 bytes are refused and exactly 10 are accepted, so the limit
    // itself is allowed.
    settings.max_write_bytes = 10;
    restart(settings);
    write_file(root_ / "keep.txt", "old");
    EXPECT_EQ(request(port_, "PUT", "/keep.txt", {}, std::string(11, 'x')).result_int(), 413);
    EXPECT_EQ(request(port_, "PUT", "/keep.txt", {}, std::string(10, 'x')).result_int(), 204);
    // A chunked body has no length up front: the limit stops it while it arrives.
    const auto r = send_raw(port_,
                            "PUT /keep.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n");
    EXPECT_EQ(r.result_int(), 413);
    EXPECT_EQ(read_file(root_ / "keep.txt"), std::string(10, 'x'));
}

// Bodies of other methods are small; a longer one is refused before it is read.
TEST_F(WriteMethods, OtherMethodsRefuseLongBodies)
{
    write_file(root_ / "f.txt", "x");
    for (const char* method : {"PROPPATCH", "PROPFIND", "LOCK"}) {
        // The header announces 2000000 bytes but only four are sent. Getting a 413 at all shows
        // the server answered from the length without waiting for the rest of the body.
        const auto r = send_raw(port_, std::string(method) +
                                           " /f.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n<a/>");
        EXPECT_EQ(r.result_int(), 413) << method;
    }
}

TEST_F(WriteMethods, MkcolAndDelete)
{
    // MKCOL on an existing folder gives 405, and without a parent it gives 409.
    EXPECT_EQ(request(port_, "MKCOL", "/made").result_int(), 201);
    EXPECT_TRUE(fs::is_directory(root_ / "made"));
    EXPECT_EQ(request(port_, "MKCOL", "/made").result_int(), 405);
    EXPECT_EQ(request(port_, "MKCOL", "/no/parent").result_int(), 409);

    write_file(root_ / "made" / "inner.txt", "x");
    // DELETE removes a folder together with what it contains, and a second DELETE on it gives 404.
    EXPECT_EQ(request(port_, "DELETE", "/made").result_int(), 204);
    EXPECT_FALSE(fs::exists(root_ / "made"));
    EXPECT_EQ(request(port_, "DELETE", "/made").result_int(), 404);
}

// Makes a file impossible to remove, even for root (where the file system
// allows the immutable flag), and back.
bool set_immutable(const fs::path& p, bool on)
{
    // Returns false when the file cannot be opened or either flag call fails. Flags are set only
    // after they were read, and the descriptor is closed either way.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(WriteMethods, FailedDeleteAndMoveAreNotSuccess)
{
    fs::create_directory(root_ / "ro");
    write_file(root_ / "ro" / "f.txt", "x");
    // The folder becomes mode 0500, so no entry inside it can be removed without write permission
    // on it. The immutable flag covers a user that ignores permissions, when the flag can be set.
    fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const bool immutable = set_immutable(root_ / "ro" / "f.txt", true);
    const auto dest = "http://127.0.0.1:" + std::to_string(port_) + "/moved.txt";
    const auto delete_status = request(port_, "DELETE", "/ro/f.txt").result_int();
    const auto move_status = request(port_, "MOVE", "/ro/f.txt", {{"Destination", dest}}).result_int();
    // The result is recorded before permissions are restored, so the TempFolder can still remove
    // the folder afterwards.
    const bool removed = !fs::exists(root_ / "ro" / "f.txt");
    if (immutable)
        set_immutable(root_ / "ro" / "f.txt", false);
    fs::permissions(root_ / "ro", fs::perms::owner_all);
    // If the file went away anyway, the statuses show nothing, so the test is skipped.
    if (removed)
        GTEST_SKIP() << "this file system lets this user remove anything";
    EXPECT_EQ(delete_status, 500);
    EXPECT_EQ(move_status, 500);
    EXPECT_FALSE(fs::exists(root_ / "moved.txt"));
}

TEST_F(WriteMethods, MoveHonoursOverwriteAndChecksItsRename)
{
    write_file(root_ / "a.txt", "A");
    write_file(root_ / "b.txt", "B");
    const auto dest = [&](const std::string& p) { return "http://127.0.0.1:" + std::to_string(port_) + p; };

    // Overwrite "F" with an existing destination gives 412 and leaves both files as they were.
    EXPECT_EQ(request(port_, "MOVE", "/a.txt", {{"Destination", dest("/b.txt")}, {"Overwrite", "F"}}).result_int(),
              412);
    EXPECT_EQ(read_file(root_ / "a.txt"), "A");
    EXPECT_EQ(read_file(root_ / "b.txt"), "B");

    // Without an Overwrite header the move replaces b.txt and gives 204.
    EXPECT_EQ(request(port_, "MOVE", "/a.txt", {{"Destination", dest("/b.txt")}}).result_int(), 204);
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));
    EXPECT_EQ(read_file(root_ / "b.txt"), "A");

    // The Destination is percent-decoded like any path.
    EXPECT_EQ(request(port_, "MOVE", "/b.txt", {{"Destination", dest("/c%20d.txt")}}).result_int(), 204);
    EXPECT_EQ(read_file(root_ / "c d.txt"), "A");

    // A missing destination parent gives 409, a missing source gives 404, and a missing
    // Destination header gives 400. None of them touch the file.
    EXPECT_EQ(request(port_, "MOVE", "/c%20d.txt", {{"Destination", dest("/none/x.txt")}}).result_int(), 409);
    EXPECT_EQ(request(port_, "MOVE", "/gone.txt", {{"Destination", dest("/y.txt")}}).result_int(), 404);
    EXPECT_EQ(request(port_, "MOVE", "/c%20d.txt").result_int(), 400);  // no Destination
    EXPECT_EQ(read_file(root_ / "c d.txt"), "A");

    fs::create_directory(root_ / "folder");
    // Moving a folder into itself is refused, and the folder stays.
    EXPECT_EQ(request(port_, "MOVE", "/folder", {{"Destination", dest("/folder/inside")}}).result_int(), 403);
    EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

TEST_F(WriteMethods, CopyFilesAndFolders)
{
    fs::create_directories(root_ / "src" / "deep");
    write_file(root_ / "src" / "deep" / "f.txt", "F");
    const auto dest = [&](const std::string& p) { return "http://127.0.0.1:" + std::to_string(port_) + p; };

    // Without a Depth header the whole tree is copied; with Depth 0 only the folder itself is
    // copied, which leaves it empty.
    EXPECT_EQ(request(port_, "COPY", "/src", {{"Destination", dest("/all")}}).result_int(), 201);
    EXPECT_EQ(read_file(root_ / "all" / "deep" / "f.txt"), "F");
    EXPECT_EQ(request(port_, "COPY", "/src", {{"Destination", dest("/top")}, {"Depth", "0"}}).result_int(), 201);
    EXPECT_TRUE(fs::is_directory(root_ / "top"));
    EXPECT_TRUE(fs::is_empty(root_ / "top"));

    // Copying a file onto the existing folder top with Overwrite "F" gives 412. Without that
    // header the copy gives 204, and top becomes a file holding the source contents.
    EXPECT_EQ(request(port_, "COPY", "/src/deep/f.txt", {{"Destination", dest("/top")}, {"Overwrite", "F"}})
                  .result_int(),
              412);
    EXPECT_EQ(request(port_, "COPY", "/src/deep/f.txt", {{"Destination", dest("/top")}}).result_int(), 204);
    EXPECT_EQ(read_file(root_ / "top"), "F");
    EXPECT_EQ(read_file(root_ / "src" / "deep" / "f.txt"), "F");
    // Copying a folder into its own subtree is refused.
    EXPECT_EQ(request(port_, "COPY", "/src", {{"Destination", dest("/src/deep/again")}}).result_int(), 403);
}

TEST_F(WriteMethods, ProppatchSetsTheModificationTimeAsUtc)
{
    // In a zone away from UTC a local-time conversion would be off by hours.
    const std::string old_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // The destructor puts TZ back, or removes it if it was unset, whenever the test ends.
    struct RestoreTz {
        std::string tz;
        ~RestoreTz()
        {
            if (tz.empty())
                ::unsetenv("TZ");
            else
                ::setenv("TZ", tz.c_str(), 1);
            ::tzset();
        }
    } restore{old_tz};
    write_file(root_ / "t.txt", "x");
    const auto mtime = [&] {
        struct stat st;
        ::stat((root_ / "t.txt").c_str(), &st);
        // Only whole seconds are compared.
        return static_cast<std::int64_t>(st.st_mtim.tv_sec);
    };
    const auto body = [](const std::string& date) {
        return "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><getlastmodified>" + date +
               "</getlastmodified></prop></set></propertyupdate>";
    };
    auto r = request(port_, "PROPPATCH", "/t.txt", {}, body("Wed, 05 Jan 2022 10:00:00 GMT"));
    EXPECT_EQ(r.result_int(), 207);
    // The expected number is the Unix time of the sent date read as UTC.
    EXPECT_EQ(mtime(), 1641376800);

    // Dates that do not read within bounds change nothing, and still get 207.
    for (const char* bad : {"Wed, 32 Jan 2022 10:00:00 GMT", "Wed, 05 Foo 2022 10:00:00 GMT",
                            "Wed, 05 Jan 2022 25:00:00 GMT", "Wed, 05 Januaryyyyyyyyyyyyyyyyyyyyyyy 2022 1:0:0",
                            "Wed, 05 Jan 99999999999999999 10:00:00 GMT", ""}) {
        EXPECT_EQ(request(port_, "PROPPATCH", "/t.txt", {}, body(bad)).result_int(), 207) << bad;
        EXPECT_EQ(mtime(), 1641376800) << bad;
    }
    // PROPPATCH on a missing file gives 404.
    EXPECT_EQ(request(port_, "PROPPATCH", "/missing.txt", {}, body("Wed, 05 Jan 2022 10:00:00 GMT")).result_int(),
              404);
}

TEST_F(WriteMethods, SwitchesOffRefuseWithoutTouchingAnything)
{
    write_file(root_ / "f.txt", "F");
    // The first round has writing off and deleting on; the second has writing on and deleting off.
    for (const bool write : {false, true}) {
        ShareSettings settings;
        settings.folder = root_;
        settings.any_port = true;
        settings.allow_write = write;
        settings.allow_delete = !write;
        restart(settings);
        const auto dest = "http://127.0.0.1:" + std::to_string(port_) + "/moved.txt";
        if (!write) {
            EXPECT_EQ(request(port_, "PUT", "/f.txt", {}, "changed").result_int(), 500);
            EXPECT_EQ(request(port_, "MKCOL", "/d").result_int(), 500);
            EXPECT_EQ(request(port_, "PROPPATCH", "/f.txt", {}, "<getlastmodified>x").result_int(), 500);
            EXPECT_EQ(request(port_, "COPY", "/f.txt", {{"Destination", dest}}).result_int(), 500);
            EXPECT_EQ(request(port_, "LOCK", "/f.txt", {}, "<lockinfo/>").result_int(), 500);
        } else {
            EXPECT_EQ(request(port_, "DELETE", "/f.txt").result_int(), 500);
        }
        // MOVE both writes and deletes, so it is refused in both rounds. After each round the file
        // is unchanged and neither d nor moved.txt exists.
        EXPECT_EQ(request(port_, "MOVE", "/f.txt", {{"Destination", dest}}).result_int(), 500);
        EXPECT_EQ(read_file(root_ / "f.txt"), "F");
        EXPECT_FALSE(fs::exists(root_ / "d"));
        EXPECT_FALSE(fs::exists(root_ / "moved.txt"));
    }
}

}  // namespace
}  // namespace tunvex::fileshare::test
