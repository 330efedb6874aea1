// What the update check and the About box say about this program. The
// rights notice, web site and support group are values of the deployment
// (CMake settings TUNVEX_ABOUT_RIGHTS, TUNVEX_ABOUT_SITE, TUNVEX_ABOUT_GROUP).
#pragma once

#include <string>
#include <string_view>

namespace tunvex {

// The version an update service's answer is compared with: an answer that
// names it means "up to date", any other version is offered.
inline constexpr std::string_view compared_version = "1.0.0";

struct product_info {
    std::string version = "1.0.1";
    std::string updated = "2022.03.20";
    std::string rights;
    std::string site;  // opened from the About box
    std::string support_group;

    // This build's values.
    static product_info deployed();
};

}  // namespace tunvex
