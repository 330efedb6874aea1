#include "fileshare/beneath_open.hpp"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>

namespace tunvex::fileshare {

BeneathOpen open_beneath(int folder_fd, const std::string& rel, int flags)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced the lookup and the kernel asks to try again.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder_fd, rel.c_str(), &how, sizeof how);
        if (fd >= 0)
            return {UniqueFd(static_cast<int>(fd)), 0};
        if (errno == EINTR || (errno == EAGAIN && attempt < 8))
            continue;
        // Container filters answer system calls they do not know with EPERM,
        // and an older kernel may not know this form of the call: both mean
        // openat2 cannot be used, and an open the old way reports any real
        // permission problem again.
        const int error = errno == EPERM || errno == E2BIG ? ENOSYS : errno;
        return {UniqueFd(), error};
    }
}

}  // namespace tunvex::fileshare
