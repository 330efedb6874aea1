// Where the portal window finds its service and its browser: ./portal.ini,
// every key optional, the built-in values as defaults.
#pragma once

#include "ui/portal/http_call.hpp"

#include <filesystem>
#include <string>

namespace tunvex::portal {

struct PortalSettings {
    HttpEndpoint endpoint;  // 127.0.0.1:8101
    std::string user = "admin";
    std::string password = "kqzt5836";
    // A browser program that speaks the hand-off protocol; empty: the
    // desktop's browser through xdg-open, which gets the link alone.
    std::string browser;
};

// Reads [portal] host, port, user, password, browser and timeout_ms from the
// file; a missing file or key keeps the default, a bad value too.
PortalSettings load_portal_settings(const std::filesystem::path& file = "portal.ini");

}  // namespace tunvex::portal
