/*
 * Finds the Icon= value of the desktop entry whose Exec= program is a given file.
 * desktop_entry_dirs lists the applications folders from the XDG environment variables.
 * find_desktop_icon walks each folder recursively in that order and reads the [Desktop Entry]
 * group of each .desktop file. It takes the first word of Exec=, resolves a bare name along PATH
 * and compares the result with the program as the same file on disk. The first match wins, and
 * unreadable folders and files are skipped.
 */
#include "platform/linux/desktop_entry.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tunvex::linux_backend {
namespace fs = std::filesystem;
namespace {

// Entries are small; anything larger is not a desktop entry worth reading,
// and a folder with thousands of them is searched only so far.
constexpr std::uintmax_t max_entry_bytes = 64 * 1024;
constexpr int max_entries_per_dir = 4000;

std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return (v && *v) ? std::string(v) : fallback;
}

std::vector<std::string> split_colon(const std::string& text)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    // Empty pieces are dropped: "a::b:" gives "a" and "b", and an empty text gives none.
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// First word of an Exec= line, with the entry's double-quote form undone.
std::string exec_program(std::string_view exec)
{
    std::string out;
    std::size_t i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // A backslash makes the next character literal, so an escaped quote is kept inside the
            // word; the closing quote ends the word, so a quoted path with spaces comes back
            // whole, without the arguments after it.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            out.push_back(exec[i]);
        }
        return out;
    }
    for (; i < exec.size() && exec[i] != ' '; ++i)
        out.push_back(exec[i]);
    return out;
}

fs::path resolve_on_path(const std::string& program)
{
    // A name with a slash is taken as it stands, relative or not; a bare name is looked for in
    // each PATH folder in order, and only a regular file counts.
    if (program.find('/') != std::string::npos)
        return program;
    for (const auto& dir : split_colon(env_or("PATH", "/usr/local/bin:/usr/bin:/bin"))) {
        fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return {};
}

bool same_file(const fs::path& a, const fs::path& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    // Any error, such as a path that does not exist, counts as not the same file.
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

struct EntryFields {
    std::string exec;
    std::string icon;
};

EntryFields read_entry(const fs::path& file)
{
    EntryFields fields;
    std::ifstream in(file);
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Only keys of the [Desktop Entry] group count; a later group header ends it, and the
            // first Exec= and Icon= found there win.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group)
            continue;
        if (line.rfind("Exec=", 0) == 0 && fields.exec.empty())
            fields.exec = line.substr(5);
        else if (line.rfind("Icon=", 0) == 0 && fields.icon.empty())
            fields.icon = line.substr(5);
    }
    return fields;
}

}  // namespace

std::vector<std::string> desktop_entry_dirs()
{
    std::vector<std::string> dirs;
    std::string home = env_or("HOME", "");
    // Without XDG_DATA_HOME and HOME, no user folder is listed.
    std::string data_home = env_or("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    if (!data_home.empty())
        dirs.push_back(data_home + "/applications");
    for (const auto& d : split_colon(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        dirs.push_back(d + "/applications");
    return dirs;
}

std::string find_desktop_icon(const std::string& program_path, const std::vector<std::string>& dirs)
{
    if (program_path.empty())
        return {};
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        int seen = 0;
        // The count covers only .desktop regular files, so other files do not use up the limit; an
        // iteration error ends that folder, and the search moves on to the next.
        for (; !ec && it != fs::recursive_directory_iterator() && seen < max_entries_per_dir; it.increment(ec)) {
            const auto& entry = *it;
            std::error_code fec;
            if (entry.path().extension() != ".desktop" || !entry.is_regular_file(fec))
                continue;
            ++seen;
            // Larger files, and files whose size cannot be read, are skipped without being opened.
            if (entry.file_size(fec) > max_entry_bytes || fec)
                continue;
            EntryFields fields = read_entry(entry.path());
            if (fields.icon.empty() || fields.exec.empty())
                continue;
            // Entries with no Icon= or no Exec= cannot answer; for the rest, the Exec= program
            // must name the same file as program_path, so a link and the file it points to match.
            if (same_file(resolve_on_path(exec_program(fields.exec)), program_path))
                return fields.icon;
        }
    }
    return {};
}

}  // namespace tunvex::linux_backend
