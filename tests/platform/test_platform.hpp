// The Linux backend as the tests use it: the icon conversion needs the GUI
// library and is tested with the window layer.
#pragma once

#include "platform/linux_platform.hpp"

namespace tunvex::test {

class TestPlatform final : public LinuxPlatform {
public:
    bool save_program_icon_png(const std::string&, const std::string&) override { return false; }
};

}  // namespace tunvex::test
