// Opening a name below a folder with the kernel checking every step
// (openat2 with RESOLVE_BENEATH): a symbolic link swapped in after any
// check of ours still cannot lead outside, and one call does what walking
// the path with status queries took a dozen for.
#pragma once

#include "fileshare/unique_fd.hpp"

#include <string>

namespace tunvex::fileshare {

struct BeneathOpen {
    UniqueFd fd;
    // errno when fd is not open. EXDEV: the path leads outside the folder,
    // or through a link given by its absolute path. ENOSYS: the kernel has
    // no openat2 (before Linux 5.6).
    int error = 0;
};

// rel is relative to folder_fd ("." for the folder itself). flags as for open(2).
BeneathOpen open_beneath(int folder_fd, const std::string& rel, int flags);

}  // namespace tunvex::fileshare
