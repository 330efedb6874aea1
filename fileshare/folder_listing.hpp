// What PROPFIND describes, read from the file system: one entry, or the
// entries of a folder. Entries that lead outside the share (links) and
// unfinished uploads are left out.
#pragma once

#include "fileshare/dav_xml.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace tunvex::fileshare {

// The entry at path (links followed), or nothing when nothing is there.
std::optional<DavEntry> entry_of(const std::filesystem::path& path);
// The entries of folder in the order the system lists them.
std::vector<DavEntry> list_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace tunvex::fileshare
