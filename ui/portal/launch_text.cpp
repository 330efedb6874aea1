/*
 * Builds the launch text a browser fetches and parses the login a browser reports; both are parts
 * separated by newlines.
 */
#include "ui/portal/launch_text.hpp"

#include "ui/portal/portal_json.hpp"

#include <array>

namespace tunvex::portal {

std::optional<std::string> launch_text(std::int64_t id, std::string_view user, std::string_view pswd,
                                       std::string_view link)
{
    // The id is cut to its low 32 bits and read as signed: for example, 4294967295 becomes "-1".
    std::string text = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(id)));
    for (const auto part : std::array{user, pswd, link}) {
        // Each part is checked before it is appended with its newline, so the text never grows
        // past max_launch_text.
        if (text.size() + 1 + part.size() > max_launch_text)
            return std::nullopt;
        text += '\n';
        text += part;
    }
    return text;
}

std::optional<LoginReport> parse_login_report(std::string_view text)
{
    const auto first = text.find('\n');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = text.find('\n', first + 1);
    // Exactly two newlines are required and a third one makes the report invalid, though the user
    // and password may be empty.
    if (second == std::string_view::npos || text.find('\n', second + 1) != std::string_view::npos)
        return std::nullopt;
    const auto menuid = parse_menu_id(text.substr(0, first));
    if (!menuid)
        return std::nullopt;
    return LoginReport{*menuid, std::string(text.substr(first + 1, second - first - 1)),
                       std::string(text.substr(second + 1))};
}

}  // namespace tunvex::portal
