// The remote-desktop side of a launch: which program counts as the
// remote-desktop client, the values it reads from the parameters, and the
// connection file written for it when started programs are embedded.
#pragma once

#include <string>
#include <string_view>

namespace tunvex {

// Where the connection file is written (the current folder) and how the
// client is pointed at it.
inline constexpr const char* rdp_file_path = "tmp.rdp";
#ifdef _WIN32
inline constexpr const char* rdp_file_argument = ".\\tmp.rdp";
#else
inline constexpr const char* rdp_file_argument = "./tmp.rdp";
#endif

// A path of at least 13 characters ending in a folder separator and
// "mstsc.exe" (case-sensitive).
bool is_rdp_launch(std::string_view path);

// The run of non-blank characters after the first marker ("/v:", "/w:",
// "/h:") when the text from the marker on is shorter than 200 characters;
// empty otherwise.
std::string rdp_marker_value(std::string_view parameters, std::string_view marker);

// The 41 lines of the connection file, CR LF between them, none after the last.
std::string rdp_file_text(std::string_view width, std::string_view height, std::string_view address);

}  // namespace tunvex
