// The client data set on disk: archive.xml, written through archive_tmp.xml,
// and the shipped template.xml that seeds the first run.
#pragma once

#include "model/archive_file.hpp"
#include "model/client_data.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tunvex {

// Relay host name a first run starts with (a deployment setting, see model/CMakeLists.txt).
std::string default_relay_host();

// Fills data from folder/archive.xml, or on a first run from folder/template.xml
// and the first-run defaults. A damaged archive loads up to the damaged element;
// a damaged template prints "template error:" on standard output. Never throws.
void load_client_archive(Tunvex::ClientData& data, const std::filesystem::path& folder = ".");

// Writes data to folder/archive.xml, replacing the old file only once the new
// one is complete on disk.
SaveResult save_client_archive(const Tunvex::ClientData& data,
                               const std::filesystem::path& folder = ".");

// The archive text as written to disk, before the line ends become CR LF.
std::string client_archive_text(const Tunvex::ClientData& data);

// The text of a template.xml that ships the given service types.
std::string service_template_text(const std::vector<Tunvex::ServiceType>& types);

}  // namespace tunvex
