// Program icons as PNG files for the applications page.
#pragma once

#include <QIcon>

#include <string>

namespace tunvex {

// The size icons are written at.
inline constexpr int icon_png_size = 32;

// Writes the icon as a PNG file with its alpha channel; false without an
// icon or when the file cannot be written.
bool save_icon_png(const QIcon& icon, const std::string& path);

// The icon of a program file: the one its desktop entry names (from the icon
// theme or as a file), else the file icon of the desktop; a null icon when
// the program does not exist.
QIcon program_icon(const std::string& program_path);

}  // namespace tunvex
