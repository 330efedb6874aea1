// The three calls of the portal window to its service. Each blocks; the
// window runs them on worker threads.
#pragma once

#include "ui/portal/portal_json.hpp"
#include "ui/portal/portal_settings.hpp"

#include <optional>
#include <string>

namespace tunvex::portal {

class portal_client {
public:
    static constexpr std::size_t max_answer_bytes = 4 << 20;
    static constexpr std::size_t max_icon_bytes = 1 << 20;

    explicit portal_client(PortalSettings settings) : settings_(std::move(settings)) {}

    // The answer to POST /users/login; nullopt without an answer, with a
    // status other than 200 or with a body of the wrong shape.
    std::optional<SignInAnswer> sign_in() const;
    // The icon's bytes on status 200.
    std::optional<std::string> fetch_icon(const std::string& iconpath) const;
    // POST /menulogin/add; true on status 200 with a JSON body.
    bool add_login(const std::string& token, std::int64_t menuid, const std::string& user,
                   const std::string& pswd) const;

    const PortalSettings& settings() const { return settings_; }

private:
    PortalSettings settings_;
};

}  // namespace tunvex::portal
