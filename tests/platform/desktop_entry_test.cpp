// Finding a program's icon name through its desktop entry.
#include "platform/linux/desktop_entry.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tunvex::linux_backend {
namespace {
namespace fs = std::filesystem;

TEST(DesktopEntry, IconOfTheEntryThatStartsTheProgram)
{
    test::FakeBin bin;  // also provides a folder on PATH
    auto on_path = bin.add("tunvexterm");
    auto apps = bin.dir() / "apps";
    fs::create_directories(apps / "sub");
    auto other = bin.add("other");
    // The temporary ofstream is closed at the end of each statement, so every entry is complete
    // before any lookup.
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };

    // This entry fits only "other", through its absolute Exec path followed by the %U field code.
    write(apps / "a.desktop", "[Desktop Entry]\nName=Other\nExec=" + other.string() + " %U\nIcon=other-icon\n");
    // Exec in a later group must not count.
    write(apps / "b.desktop", "[Desktop Entry]\nName=B\nIcon=wrong\n[Desktop Action new]\nExec=tunvexterm\n");
    // The entry sits in a subfolder and uses CRLF line endings. Its bare Exec name resolves
    // through PATH to on_path, giving utilities-terminal.
    write(apps / "sub/c.desktop", "[Desktop Entry]\r\nExec=tunvexterm -e sh\r\nIcon=utilities-terminal\r\n");
    // The Exec path is quoted because it holds a space. The program it names is created at 290.
    write(apps / "d.desktop", "[Desktop Entry]\nExec=\"" + bin.dir().string() + "/with space\" %f\nIcon=/icons/space.png\n");
    write(bin.dir() / "with space", "");

    // The first folder does not exist and must be skipped without stopping the search.
    std::vector<std::string> dirs{(bin.dir() / "empty-or-missing").string(), apps.string()};
    EXPECT_EQ(find_desktop_icon(on_path.string(), dirs), "utilities-terminal");
    EXPECT_EQ(find_desktop_icon(other.string(), dirs), "other-icon");
    EXPECT_EQ(find_desktop_icon((bin.dir() / "with space").string(), dirs), "/icons/space.png");
    // An unknown program and an empty name both give an empty icon name.
    EXPECT_EQ(find_desktop_icon((bin.dir() / "unknown").string(), dirs), "");
    EXPECT_EQ(find_desktop_icon("", dirs), "");
}

TEST(DesktopEntry, DirsFollowXdgVariables)
{
    // Both variables are restored when the test ends. The expected order is XDG_DATA_HOME first,
    // then each XDG_DATA_DIRS entry in order, each with /applications added.
    test::scoped_env home("XDG_DATA_HOME", "/home/u/.data");
    test::scoped_env dirs("XDG_DATA_DIRS", "/a:/b");
    EXPECT_EQ(desktop_entry_dirs(), (std::vector<std::string>{"/home/u/.data/applications", "/a/applications",
                                                              "/b/applications"}));
}

}  // namespace
}  // namespace tunvex::linux_backend
