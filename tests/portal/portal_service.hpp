// A real tunvex_portal for a test: its data file in a temp folder, its own
// port (port 0, read from its first line).
#pragma once

#include "child_process.hpp"
#include "ui/portal/portal_settings.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <memory>

namespace tunvex::test {

class portal_service {
public:
    // Starts the service on data (written to folder/portal.json).
    portal_service(const std::filesystem::path& folder, const boost::json::object& data);

    unsigned short port() const { return port_; }
    // Client settings for this service with its default user.
    portal::PortalSettings settings() const;
    // The data file as the service last wrote it.
    boost::json::object data() const;
    void stop();

private:
    std::filesystem::path file_;
    std::unique_ptr<ChildProcess> process_;
    unsigned short port_ = 0;
};

// A port nothing listens on (bound and released at once).
unsigned short closed_port();

// Users, a menu whose children come before their parents, icons and a login.
boost::json::object sample_portal_data(const std::filesystem::path& folder);

}  // namespace tunvex::test
