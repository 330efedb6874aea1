/*
 * Fills the unit template's placeholders with the escaped service folder and the scope's boot
 * target, and builds systemctl argument lists with --user added for the user scope.
 */
#include "ui/servicemanager/systemd_unit.hpp"

#include <iterator>

namespace tunvex::servicemanager {

namespace {

std::optional<std::string> quoted_word_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Any control byte makes the whole folder unusable, not just that character.
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt;
        // A backslash or quote gets a backslash before it; % or $ is written twice: /a%b becomes
        // /a%%b.
        if (c == '\\' || c == '"')
            out += '\\';
        else if (c == '%' || c == '$')
            out += c;
        out += c;
    }
    return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    // The search resumes past the inserted text, so a replacement that itself contains the pattern
    // is not replaced again.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::optional<std::string> unit_text(std::string_view unit_template, std::string_view service_folder,
                                     ServiceScope scope)
{
    // The template appends "/name" itself.
    while (service_folder.size() > 1 && service_folder.back() == '/')
        service_folder.remove_suffix(1);
    auto folder = quoted_word_escape(service_folder);
    if (!folder)
        return std::nullopt;
    std::string text(unit_template);
    replace_all(text, "CURRENT_PATH", *folder);
    // The system scope is wanted by multi-user.target, the user scope by default.target.
    replace_all(text, "INSTALL_TARGET", scope == ServiceScope::system ? "multi-user.target" : "default.target");
    return text;
}

std::vector<std::string> systemctl_command(ServiceScope scope, std::vector<std::string> words)
{
    std::vector<std::string> args{"systemctl"};
    if (scope == ServiceScope::user)
        args.emplace_back("--user");
    args.insert(args.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    return args;
}

}  // namespace tunvex::servicemanager
