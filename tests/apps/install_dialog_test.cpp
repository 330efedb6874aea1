// Installing a missing PuTTY or WinSCP: offered only where this system has
// an installer (a package through PackageKit's pkcon), and every outcome is
// shown. A fake pkcon first on PATH records its arguments.
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/apps/install_dialog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Each test gets its own fake bin folder, which the fake program helper puts first on PATH, and
// short installer timings so that waits on the dialog end quickly.
class Installer : public ::testing::Test {
protected:
    test::FakeBin bin_;
    test::TestPlatform platform_;
    installer_timings timings_{100ms};
};

TEST_F(Installer, PuttyHasAPackageWinscpAndOtherNamesHaveNone)
{
    // The expected command holds the full path that add returned, so the installer must have
    // resolved pkcon from PATH to that exact file.
    const auto pkcon = bin_.add("pkcon").string();
    auto putty = find_system_installer(platform_, "putty");
    ASSERT_TRUE(putty);
    EXPECT_EQ(putty->package, "putty");
    EXPECT_EQ(putty->command, (Args{pkcon, "install", "--noninteractive", "putty"}));
    // Only the exact lowercase "putty" has a package; another case, another program or an empty
    // name gives no installer.
    for (const char* name : {"winscp", "PuTTY", "kitty", ""})
        EXPECT_FALSE(find_system_installer(platform_, name)) << name;

    // Without the package tool nothing can be installed.
    const fs::path empty = bin_.dir() / "empty";
    fs::create_directory(empty);
    // PATH is replaced for the rest of the test, so the folder holding the fake pkcon is no longer
    // searched.
    test::scoped_env path("PATH", empty.string());
    EXPECT_FALSE(find_system_installer(platform_, "putty"));
}

TEST_F(Installer, SuccessIsShownAndTheDialogCloses)
{
    bin_.add("pkcon");
    // Dereferencing is valid here because pkcon was just added; the status names the package
    // before the dialog is even shown.
    install_dialog dialog(platform_, *find_system_installer(platform_, "putty"), timings_);
    EXPECT_EQ(dialog.status().text(), "正在安装putty...");
    dialog.show();
    ASSERT_TRUE(test::wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.status().text(), "安装完成.");
    // The recorded run holds the arguments without the program path, unlike the installer's
    // command vector.
    EXPECT_EQ(bin_.runs("pkcon"), (std::vector<Args>{{"install", "--noninteractive", "putty"}}));
}

TEST_F(Installer, FailureIsShownAndTheDialogStaysOpen)
{
    // The tool fails, or cannot even be started.
    const std::vector<std::vector<std::string>> commands{
        {bin_.add("pkcon", "echo failed >&2; exit 1").string(), "install", "--noninteractive", "putty"},
        {(bin_.dir() / "no-such-tool").string(), "install", "putty"},
    };
    // A nonzero exit and a program that cannot be spawned must both end in the same failure text.
    for (const auto& command : commands) {
        install_dialog dialog(platform_, {"putty", command}, timings_);
        dialog.show();
        ASSERT_TRUE(test::wait_until([&] { return dialog.status().text() != "正在安装putty..."; }));
        EXPECT_EQ(dialog.status().text(), "安装失败，请手动安装后选择应用程序路径。") << command[0];
        // Waiting twice the closing delay shows that after a failure the dialog does not close by
        // itself, as it does on success.
        test::wait_until([] { return false; }, 2 * timings_.closing);
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST_F(Installer, AnApplicationWithoutInstallerIsToldNotRun)
{
    // The answerer clicks Ok on the next message box and keeps its text, so the modal box does not
    // block the test.
    test::box_answerer box(QMessageBox::Ok);
    install_application(platform_, "winscp", timings_);
    ASSERT_TRUE(box.answered());
    EXPECT_EQ(box.text(), "当前系统无法自动安装应用\"winscp\"，请手动安装后选择应用程序路径！！！");
}

}  // namespace
}  // namespace tunvex
