// server.xml: the service manager's engine settings, one "fwdata" element in
// the same archive form as archive.xml, replaced through server_tmp.xml.
#pragma once

#include "model/archive_file.hpp"
#include "model/records.hpp"

#include <filesystem>
#include <string>

namespace tunvex::servicemanager {

// Reads folder/server.xml. A missing or damaged file leaves the record's
// defaults (the local relay, 127.0.0.1:8109); an empty device ID gets a new one.
tunvexservice::ForwardInfo load_server_archive(const std::filesystem::path& folder = ".");

// The archive text before its line ends become CR LF.
std::string server_archive_text(const tunvexservice::ForwardInfo& record);

// Writes folder/server.xml whole beside it first and renames it over the old
// file, so a failed save never leaves half a file.
SaveResult save_server_archive(const tunvexservice::ForwardInfo& record, const std::filesystem::path& folder = ".");

}  // namespace tunvex::servicemanager
