// An upload's bytes reach the disk before its name replaces the old file:
// after a crash the target is the old file or the whole new one, never an
// empty one. This executable puts its own fsync and rename in front of the
// C library's (the share is linked in statically, so its calls land here),
// records them and passes them on.
#include "share_fixture.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> events;  // "fsync PATH" and "rename FROM TO", in order
};

Recorded& recorded()
{
    static Recorded r;
    return r;
}

void record(std::string event)
{
    std::lock_guard lock(recorded().mutex);
    recorded().events.push_back(std::move(event));
}

std::string path_of_fd(int fd)
{
    char buffer[PATH_MAX];
    const auto n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd)
{
    record("fsync " + path_of_fd(fd));
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    record("fsync " + path_of_fd(fd));
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int rename(const char* from, const char* to)
{
    record(std::string("rename ") + from + " " + to);
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace tunvex::fileshare::test {
namespace {

class DurableUpload : public ShareTest {};

TEST_F(DurableUpload, TheNewFileIsOnDiskBeforeItReplacesTheOldOne)
{
    write_file(root_ / "doc.txt", "old");
    ASSERT_EQ(request(port_, "PUT", "/doc.txt", {}, "new").result_int(), 204);
    EXPECT_EQ(read_file(root_ / "doc.txt"), "new");

    std::lock_guard lock(recorded().mutex);
    const auto& events = recorded().events;
    const auto target = (root_ / "doc.txt").string();
    const auto renamed = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
        return e.starts_with("rename ") && e.ends_with(" " + target);
    });
    ASSERT_NE(renamed, events.end());
    const auto temp = renamed->substr(7, renamed->size() - 8 - target.size());
    EXPECT_NE(std::find(events.begin(), renamed, "fsync " + temp), renamed)
        << "no fsync of " << temp << " before it was renamed";
}

}  // namespace
}  // namespace tunvex::fileshare::test
