// Finds the icon a program's desktop entry names, so that the applications
// page can show the same picture the desktop's menus show.
#pragma once

#include <string>
#include <vector>

namespace tunvex::linux_backend {

// The "applications" folders of the XDG data directories, most specific
// first ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS).
std::vector<std::string> desktop_entry_dirs();

// The Icon= value (a theme icon name or an absolute file) of the first
// desktop entry in dirs whose Exec= program is program_path; empty when no
// entry names it. A bare program name in Exec= is looked up on PATH.
std::string find_desktop_icon(const std::string& program_path, const std::vector<std::string>& dirs);

}  // namespace tunvex::linux_backend
