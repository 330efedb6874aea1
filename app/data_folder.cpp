/*
 * Decides whether an installed client should move into a per-user data folder, and if so builds
 * that folder from links into the shipped files. enter_data_folder finds the executable through
 * /proc/self/exe and asks packaged_data_folder for a target. It then fills the folder with
 * link_shipped_files, which calls renew_link for each file, and only after that changes the
 * working directory. A template.xml already in the starting directory, a layout other than
 * <prefix>/bin, or no usable XDG_DATA_HOME or HOME each keep the client where it started.
 */
#include "app/data_folder.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace tunvex::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* template_name = "template.xml";

// Links `target` at `link` unless the user put a file of their own there.
void renew_link(const fs::path& target, const fs::path& link)
{
    // symlink_status looks at the link itself, not its target, so a link whose target is gone
    // still counts as a link and gets renewed.
    const auto status = fs::symlink_status(link);
    if (fs::exists(status) && !fs::is_symlink(status))
        return;
    if (fs::is_symlink(status) && fs::read_symlink(link) == target)
        return;
    // fs::remove and create_symlink throw filesystem_error on failure; enter_data_folder catches
    // it.
    fs::remove(link);
    fs::create_symlink(target, link);
}

}  // namespace

std::optional<fs::path> shipped_data_folder(const fs::path& executable)
{
    const fs::path bin = executable.parent_path();
    // Example: /usr/bin/tunvex gives bin /usr/bin, which passes this check, and shipped
    // /usr/share/tunvex.
    if (bin.filename() != "bin")
        return std::nullopt;
    const fs::path shipped = bin.parent_path() / "share" / "tunvex";
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "not shipped" instead of throwing.
    if (!fs::is_regular_file(shipped / template_name, ec))
        return std::nullopt;
    return shipped;
}

std::optional<fs::path> user_data_folder(const char* xdg_data_home, const char* home)
{
    if (xdg_data_home && fs::path(xdg_data_home).is_absolute())
        return fs::path(xdg_data_home) / "tunvex";
    if (home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share" / "tunvex";
    return std::nullopt;
}

std::optional<fs::path> packaged_data_folder(const fs::path& current, const fs::path& executable,
                                             const char* xdg_data_home, const char* home)
{
    std::error_code ec;
    // A template.xml in the starting directory wins: the client stays there.
    if (fs::exists(current / template_name, ec))
        return std::nullopt;
    if (!shipped_data_folder(executable))
        return std::nullopt;
    return user_data_folder(xdg_data_home, home);
}

void link_shipped_files(const fs::path& shipped, const fs::path& folder)
{
    fs::create_directories(folder / "images");
    renew_link(shipped / template_name, folder / template_name);
    std::error_code ec;
    // A missing images folder sets ec and the loop runs zero times; subfolders and other
    // non-regular entries are skipped.
    for (const auto& entry : fs::directory_iterator(shipped / "images", ec))
        if (entry.is_regular_file())
            renew_link(entry.path(), folder / "images" / entry.path().filename());
}

void enter_data_folder()
{
    std::error_code ec;
    // Without a readable /proc/self/exe, or without a current directory, nothing moves.
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    const fs::path current = fs::current_path(ec);
    if (ec)
        return;
    const auto folder = packaged_data_folder(current, executable, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!folder)
        return;
    try {
        // packaged_data_folder gave a folder only after this same check on the same executable
        // passed.
        link_shipped_files(*shipped_data_folder(executable), *folder);
        // Changing directory comes last, so a failure while linking leaves the client in current.
        fs::current_path(*folder);
        std::cerr << "tunvex: data folder " << folder->string() << '\n';
    } catch (const fs::filesystem_error& e) {
        std::cerr << "tunvex: cannot use the data folder " << folder->string() << " (" << e.what()
                  << "); files stay in " << current.string() << '\n';
    }
}

}  // namespace tunvex::app
