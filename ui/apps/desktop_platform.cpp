#include "ui/apps/desktop_platform.hpp"

#include "ui/apps/icon_png.hpp"

namespace tunvex {

// Finds the program's icon and writes it as a PNG; false when either step fails.
bool DesktopPlatform::save_program_icon_png(const std::string& program_path, const std::string& png_path)
{
    return save_icon_png(program_icon(program_path), png_path);
}

}  // namespace tunvex
