// What every connection of one running share reads: the resolved folder and
// the settings of this run, fixed from start to stop, and the lock table, the
// one piece of state that requests change.
#pragma once

#include "fileshare/file_share.hpp"
#include "fileshare/lock_table.hpp"
#include "fileshare/unique_fd.hpp"

#include <atomic>
#include <filesystem>

namespace tunvex::fileshare {

struct ShareContext {
    std::filesystem::path root;  // canonical
    UniqueFd root_fd;            // the folder itself, for opening names below it
    ShareSettings settings;
    LockTable locks;
    std::atomic<std::size_t> connections{0};  // open client connections
};

// Files being uploaded carry this prefix until they are complete; listings hide them.
inline constexpr std::string_view upload_prefix = ".tunvex-upload-";

}  // namespace tunvex::fileshare
