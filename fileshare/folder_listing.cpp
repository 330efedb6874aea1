/*
 * Reads what PROPFIND describes straight from the file system. entry_of stats one path with links
 * followed. list_folder walks a folder with readdir and stats each name relative to the open
 * directory. A link is kept only when its resolved destination lies inside root, and it is then
 * described by what it points at; dot entries and names with the upload prefix are skipped.
 */
#include "fileshare/folder_listing.hpp"

#include "fileshare/share_context.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

namespace tunvex::fileshare {

namespace fs = std::filesystem;

namespace {

DavEntry entry_from(std::string name, const struct stat& st)
{
    DavEntry e;
    e.name = std::move(name);
    e.is_folder = S_ISDIR(st.st_mode);
    // A folder always reports size 0, whatever st_size says for it.
    e.size = e.is_folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified = st.st_mtim.tv_sec;
    return e;
}

bool leads_inside(const fs::path& root, const fs::path& link)
{
    std::error_code ec;
    const auto resolved = fs::weakly_canonical(link, ec);
    if (ec)
        return false;
    const auto rel = resolved.lexically_relative(root);
    // An empty rel means no relative path exists; a first element of ".." means the link leads
    // above root, e.g. root /s and a link resolving to /t/x give ../t/x, which is refused.
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<DavEntry> entry_of(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return entry_from(path.filename().string(), st);
}

std::vector<DavEntry> list_folder(const fs::path& root, const fs::path& folder)
{
    std::vector<DavEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return entries;
    const int dfd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == ".." || name.starts_with(upload_prefix))
            continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link show up as a link rather than as its target, so it can
        // be checked before anything is followed.
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // Only a link that leads inside root is stat-ed again with following, so the entry
            // reports the target's type and size; a dangling link fails that second stat and is
            // dropped.
            if (!leads_inside(root, folder / d->d_name) || ::fstatat(dfd, d->d_name, &st, 0) != 0)
                continue;
        }
        entries.push_back(entry_from(std::string(name), st));
    }
    ::closedir(dir);
    return entries;
}

}  // namespace tunvex::fileshare
