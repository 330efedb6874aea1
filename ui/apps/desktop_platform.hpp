// The operating-system layer of the client on Linux: the backend plus the
// icon conversion, which needs the GUI library.
#pragma once

#include "platform/linux_platform.hpp"

namespace tunvex {

class DesktopPlatform final : public LinuxPlatform {
public:
    bool save_program_icon_png(const std::string& program_path, const std::string& png_path) override;
};

}  // namespace tunvex
