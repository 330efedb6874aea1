/*
 * Turns a launch's parameter text into an argument vector and keeps a second copy of it for
 * display. split_parameters reads the text by Windows command-line rules, expand fills the
 * placeholders into the split arguments, and mask_password_options hides every /p: value in the
 * shown copy. join_command_line writes a vector back as text that split_parameters reads the same.
 * move_password_to_input runs after expansion and edits args and shown at the same index, which
 * relies on both having been expanded from one template and so having equal length.
 */
#include "ui/apps/launch_arguments.hpp"

#include <algorithm>
#include <cctype>

namespace tunvex {
namespace {

// What every shown password becomes, both where %pswd was filled in and after /p:.
constexpr std::string_view masked = "******";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Replaces the first occurrence of what, searching the arguments in order.
void replace_first(std::vector<std::string>& args, std::string_view what, std::string_view with)
{
    // Only the first hit in the first argument that has one is replaced; later hits stay as
    // written, e.g. {"%port", "%port"} with port 22 gives {"22", "%port"}.
    for (auto& arg : args) {
        auto pos = arg.find(what);
        if (pos != std::string::npos) {
            arg.replace(pos, what.size(), with);
            return;
        }
    }
}

std::vector<std::string> expand(std::vector<std::string> args, const std::optional<launch_credentials>& credentials,
                                 std::string_view password, int port)
{
    // Without credentials %user and %pswd stay in the arguments literally.
    if (credentials) {
        replace_first(args, "%user", credentials->user);
        replace_first(args, "%pswd", password);
    }
    replace_first(args, "%port", std::to_string(port));
    return args;
}

bool is_password_option(std::string_view arg)
{
    // Matches /p: or /P: only at the very start of an argument; the size check keeps the index
    // reads inside the string, and a bare "/p" is not matched.
    return arg.size() >= 3 && arg[0] == '/' && (arg[1] == 'p' || arg[1] == 'P') && arg[2] == ':';
}

// The remote-desktop client takes a password as /p:VALUE.
void mask_password_options(std::vector<std::string>& args)
{
    for (auto& arg : args) {
        if (is_password_option(arg))
            arg = "/p:" + std::string(masked);
    }
}

}  // namespace

// shown is copied before args is moved from, so both hold the same arguments, only the shown one
// masked.
launch_arguments plain_arguments(std::vector<std::string> args)
{
    launch_arguments out;
    out.shown = args;
    mask_password_options(out.shown);
    out.args = std::move(args);
    return out;
}

std::vector<std::string> split_parameters(std::string_view text)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    // Each pass skips blanks, then reads one argument up to an unquoted blank or the end of the
    // text; trailing blanks end the loop without adding an empty argument.
    while (true) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || !is_blank(text[i]))) {
            std::size_t slashes = 0;
            // A run of backslashes is special only before a quote: three backslashes and a quote
            // give one backslash and a literal quote, two give one backslash and open or close the
            // quoting.
            while (i < text.size() && text[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg.push_back('"');  // "" inside quotes is one quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Backslashes not before a quote are kept as written, so C:\dir stays intact; the
                // next character is taken unless it is an unquoted blank, which the outer loop
                // ends the argument on.
                arg.append(slashes, '\\');
                if (i < text.size() && (quoted || !is_blank(text[i])))
                    arg.push_back(text[i++]);
            }
        }
        // A quoted empty text still yields one empty argument, since once non-blank text starts an
        // argument it is always pushed.
        args.push_back(std::move(arg));
    }
    return args;
}

std::string join_command_line(const std::vector<std::string>& args)
{
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty())
            out.push_back(' ');
        // An empty argument is quoted so that it comes back as an empty argument instead of
        // vanishing between blanks.
        bool needs_quotes = arg.empty() || std::any_of(arg.begin(), arg.end(), [](char c) {
            return is_blank(c) || c == '"';
        });
        if (!needs_quotes) {
            out += arg;
            continue;
        }
        out.push_back('"');
        std::size_t slashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            out.push_back(c);
        }
        // For the argument a, blank, quote, b, backslash the output is quote, a, blank, backslash,
        // quote, b, two backslashes, quote, which split_parameters reads back as the same
        // argument.
        out.append(slashes * 2, '\\');  // they stand before the closing quote
        out.push_back('"');
    }
    return out;
}

launch_arguments expand_parameters(std::string_view para, const std::optional<launch_credentials>& credentials,
                                   int port)
{
    auto template_args = split_parameters(para);
    launch_arguments out;
    // Without credentials an empty password is passed, but expand never uses it then.
    out.args = expand(template_args, credentials, credentials ? credentials->password : "", port);
    // The same expansion with a stand-in password shows where it went.
    out.shown = expand(std::move(template_args), credentials, masked, port);
    // Also masks /p: values written literally in para, which no placeholder marks.
    mask_password_options(out.shown);
    return out;
}

bool uses_password(std::string_view para)
{
    return para.find("%pswd") != std::string_view::npos;
}

bool is_freerdp_client(std::string_view program_path)
{
    const auto slash = program_path.find_last_of('/');
    // Only the part after the last slash is compared, exactly and case-sensitively, so
    // /usr/bin/xfreerdp3 matches and xfreerdp.exe or a backslash path does not.
    const std::string_view name = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
    for (std::string_view client : {"xfreerdp", "xfreerdp3", "wlfreerdp", "wlfreerdp3", "sdl-freerdp", "sdl-freerdp3"})
        if (name == client)
            return true;
    return false;
}

void move_password_to_input(launch_arguments& arguments)
{
    constexpr std::string_view from_input = "/from-stdin:force";
    // Only the first /p: argument moves; substr(3) drops the prefix, so /p:secret gives the input
    // secret followed by a newline.
    auto password = std::find_if(arguments.args.begin(), arguments.args.end(), is_password_option);
    if (password == arguments.args.end())
        return;
    const auto at = password - arguments.args.begin();
    arguments.input = password->substr(3) + "\n";
    *password = from_input;
    // The bound check keeps a shown vector shorter than args from being written past its end.
    if (static_cast<std::size_t>(at) < arguments.shown.size())
        arguments.shown[at] = from_input;
}

}  // namespace tunvex
