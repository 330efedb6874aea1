// Where the client keeps its files. It opens them by relative path
// (archive.xml, template.xml, images/, pm.xml, ...), so the folder is simply
// the current directory. An installed client (<prefix>/bin/tunvex beside
// <prefix>/share/tunvex) started anywhere else moves into its per-user
// folder, $XDG_DATA_HOME/tunvex, and finds the shipped template and pictures
// there as links into <prefix>/share/tunvex. A client started in a folder
// that holds template.xml stays where it is, as it always did.
#pragma once

#include <filesystem>
#include <optional>

namespace tunvex::app {

// <prefix>/share/tunvex for <prefix>/bin/tunvex, when it holds template.xml.
std::optional<std::filesystem::path> shipped_data_folder(const std::filesystem::path& executable);

// $XDG_DATA_HOME/tunvex, or $HOME/.local/share/tunvex when XDG_DATA_HOME is
// unset, empty or relative (those are to be ignored); nullopt without either.
std::optional<std::filesystem::path> user_data_folder(const char* xdg_data_home, const char* home);

// The folder to move into, or nullopt to stay in `current`.
std::optional<std::filesystem::path> packaged_data_folder(const std::filesystem::path& current,
                                                          const std::filesystem::path& executable,
                                                          const char* xdg_data_home, const char* home);

// Creates `folder` and links template.xml and every picture of `shipped`
// into it. Links already there are renewed (an upgrade may move them);
// files of the user's own with those names are left alone.
void link_shipped_files(const std::filesystem::path& shipped, const std::filesystem::path& folder);

// For the client's windowed modes: moves into the per-user folder when the
// rules above say so. A folder that cannot be made is reported on standard
// error and the client stays where it was started.
void enter_data_folder();

}  // namespace tunvex::app
