/*
 * Fills PortalSettings from the [portal] section of an INI file, starting from the built-in
 * values; a file that cannot be read or parsed returns those values untouched.
 */
#include "ui/portal/portal_settings.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace tunvex::portal {

PortalSettings load_portal_settings(const std::filesystem::path& file)
{
    PortalSettings settings;
    boost::property_tree::ptree ini;
    try {
        boost::property_tree::read_ini(file.string(), ini);
    } catch (const std::exception&) {
        return settings;
    }
    // get_optional converts to the field's own type and is empty when the key is missing or its
    // text does not convert, so the default stays.
    const auto read = [&](const char* key, auto& value) {
        if (auto v = ini.get_optional<std::remove_reference_t<decltype(value)>>(std::string("portal.") + key))
            value = *v;
    };
    read("host", settings.endpoint.host);
    read("port", settings.endpoint.port);
    read("user", settings.user);
    read("password", settings.password);
    read("browser", settings.browser);
    int timeout_ms = static_cast<int>(settings.endpoint.timeout.count());
    read("timeout_ms", timeout_ms);
    // A zero or negative timeout is ignored and the default is kept.
    if (timeout_ms > 0)
        settings.endpoint.timeout = std::chrono::milliseconds(timeout_ms);
    return settings;
}

}  // namespace tunvex::portal
