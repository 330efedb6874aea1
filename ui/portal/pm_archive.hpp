// pm.xml: the portal window's position and cached menu, written through
// pm_tmp.xml like archive.xml.
#pragma once

#include "model/archive_file.hpp"
#include "ui/portal/pm_records.hpp"

#include <filesystem>
#include <string>

namespace tunvex::portal {

// Reads folder/pm.xml; a missing file gives defaults, a damaged one keeps
// what was read before the damage. Never throws.
PmUI::PmData load_pm_archive(const std::filesystem::path& folder = ".");

// Replaces folder/pm.xml only once the new file is complete on disk.
SaveResult save_pm_archive(const PmUI::PmData& data, const std::filesystem::path& folder = ".");

// The archive text before its line ends become CR LF.
std::string pm_archive_text(const PmUI::PmData& data);

}  // namespace tunvex::portal
