// Where an installed client keeps its files, and how it finds the shipped ones.
#include "app/data_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace tunvex::app {
namespace {

namespace fs = std::filesystem;

// The fixture builds a fake installed layout under a temporary root: usr/bin as the executable's
// folder, usr/share/tunvex holding template.xml and two images, and an unrelated folder to start
// from. The destructor deletes the whole root.
class DataFolder : public ::testing::Test {
protected:
    DataFolder()
    {
        fs::create_directories(prefix / "bin");
        fs::create_directories(shipped / "images");
        fs::create_directories(elsewhere);
        write(shipped / "template.xml", "shipped template");
        write(shipped / "images" / "logo.png", "png");
        write(shipped / "images" / "close.png", "png");
    }
    ~DataFolder() override { fs::remove_all(root); }

    // ofstream overwrites the file, and follows a symlink if the path is one.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // random_device gives each fixture its own root, so parallel runs neither share nor delete
    // each other's files.
    fs::path root = fs::temp_directory_path() / ("tunvex-data-folder-" + std::to_string(std::random_device{}()));
    fs::path prefix = root / "usr";
    fs::path shipped = prefix / "share" / "tunvex";
    // Only the bin folder is created, never the executable file itself. The first case still
    // expects a per-user folder, so the executable need not exist.
    fs::path executable = prefix / "bin" / "tunvex";
    fs::path elsewhere = root / "somewhere";
};

TEST_F(DataFolder, ChoosesThePerUserFolderOnlyForAnInstalledClientOutsideADataFolder)
{
    const std::string xdg = (root / "xdg").string();
    const std::string home = (root / "home").string();
    // A folder with its own template.xml: starting there must keep the current folder, so the
    // expected value is nullopt.
    const fs::path with_template = root / "client";
    fs::create_directories(with_template);
    write(with_template / "template.xml", "mine");

    struct Case {
        const char* what;
        fs::path current;
        fs::path executable;
        const char* xdg_data_home;
        const char* home;
        std::optional<fs::path> expected;
    };
    // The expected value is XDG_DATA_HOME/tunvex when that variable is an absolute path. Otherwise
    // it is HOME/.local/share/tunvex. It is nullopt when neither variable helps, when the current
    // folder has template.xml, or when the executable is not in a bin folder with share/tunvex
    // beside it. For example, "rel/data" is relative, so it falls back to home.
    const Case cases[] = {
        {"installed, started elsewhere", elsewhere, executable, xdg.c_str(), home.c_str(), fs::path(xdg) / "tunvex"},
        {"no XDG_DATA_HOME", elsewhere, executable, nullptr, home.c_str(), fs::path(home) / ".local/share/tunvex"},
        {"empty XDG_DATA_HOME", elsewhere, executable, "", home.c_str(), fs::path(home) / ".local/share/tunvex"},
        {"relative XDG_DATA_HOME is ignored", elsewhere, executable, "rel/data", home.c_str(),
         fs::path(home) / ".local/share/tunvex"},
        {"neither variable", elsewhere, executable, nullptr, nullptr, std::nullopt},
        {"started in a folder with template.xml", with_template, executable, xdg.c_str(), home.c_str(), std::nullopt},
        {"a build tree: no share/tunvex beside bin", elsewhere, root / "build" / "bin" / "tunvex", xdg.c_str(),
         home.c_str(), std::nullopt},
        {"not in a bin folder", elsewhere, shipped / "tunvex", xdg.c_str(), home.c_str(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packaged_data_folder(c.current, c.executable, c.xdg_data_home, c.home), c.expected) << c.what;

    // The same layout, minus the shipped template.xml, must no longer count as installed.
    fs::remove(shipped / "template.xml");
    EXPECT_EQ(packaged_data_folder(elsewhere, executable, xdg.c_str(), home.c_str()), std::nullopt)
        << "shipped folder without its template";
}

TEST_F(DataFolder, LinksTheShippedFilesAndKeepsTheUsersOwn)
{
    // The folder does not exist yet, so link_shipped_files must create it and its images
    // subfolder.
    const fs::path folder = root / "xdg" / "tunvex";
    link_shipped_files(shipped, folder);
    // Read through the link, so the shipped content comes back.
    EXPECT_EQ(read(folder / "template.xml"), "shipped template");
    EXPECT_EQ(fs::read_symlink(folder / "images" / "logo.png"), shipped / "images" / "logo.png");
    EXPECT_EQ(fs::read_symlink(folder / "images" / "close.png"), shipped / "images" / "close.png");

    // An upgrade moved the shipped files; the user replaced one picture.
    const fs::path moved = prefix / "share" / "tunvex2";
    // Renaming breaks every existing link. The second call must point the links at the new place
    // and leave regular files alone.
    fs::rename(shipped, moved);
    // The link is removed first; otherwise write() would go through it into the shipped picture.
    fs::remove(folder / "images" / "close.png");
    write(folder / "images" / "close.png", "my own");
    // archive.xml has no shipped counterpart and must survive relinking untouched.
    write(folder / "archive.xml", "settings");
    link_shipped_files(moved, folder);
    EXPECT_EQ(fs::read_symlink(folder / "template.xml"), moved / "template.xml");
    EXPECT_EQ(fs::read_symlink(folder / "images" / "logo.png"), moved / "images" / "logo.png");
    EXPECT_FALSE(fs::is_symlink(folder / "images" / "close.png"));
    EXPECT_EQ(read(folder / "images" / "close.png"), "my own");
    EXPECT_EQ(read(folder / "archive.xml"), "settings");

    // Once the user folder holds template.xml, starting there keeps the old rule.
    EXPECT_EQ(packaged_data_folder(folder, moved.parent_path().parent_path() / "bin" / "tunvex", nullptr, nullptr),
              std::nullopt);
}

}  // namespace
}  // namespace tunvex::app
