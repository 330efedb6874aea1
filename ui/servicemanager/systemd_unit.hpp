// The relay's systemd unit, made from the unit template shipped in the service
// folder, and the systemctl command lines that register it. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::servicemanager {

inline constexpr std::string_view unit_name = "tunvexserver.service";
inline constexpr std::string_view unit_template_name = "template-service.service";

// Whose service manager runs the relay: the system's (as root) or the user's.
enum class ServiceScope { system, user };

// The template with every "CURRENT_PATH" replaced by the service folder and
// every "INSTALL_TARGET" by the scope's boot target. The template puts
// CURRENT_PATH inside double quotes, so the folder is escaped for a quoted
// word of a unit file: '\' and '"' get a backslash, '%' and '$' are doubled
// (specifiers and variables would expand). nullopt for a folder with a line
// break or other control character, which a unit file cannot hold.
std::optional<std::string> unit_text(std::string_view unit_template, std::string_view service_folder,
                                     ServiceScope scope);

// "systemctl" (with "--user" for the user scope) followed by the words.
std::vector<std::string> systemctl_command(ServiceScope scope, std::vector<std::string> words);

}  // namespace tunvex::servicemanager
