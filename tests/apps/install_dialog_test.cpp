// The installer dialog: its schedule, and the copy it opens.
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/apps/install_dialog.hpp"

#include <gtest/gtest.h>

#include <QPointer>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunvex {
namespace {
using test::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs with a private TMPDIR and a fake xdg-open that records what it opens.
class Installer : public ::testing::Test {
protected:
    Installer()
    {
        bin_.add("xdg-open");
        tmp_ = bin_.dir() / "tmp";
        fs::create_directory(tmp_);
        tmpdir_.emplace("TMPDIR", tmp_.string());
    }
    std::vector<fs::path> temp_files() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp_))
            out.push_back(e.path());
        return out;
    }

    test::FakeBin bin_;
    fs::path tmp_;
    std::optional<test::scoped_env> tmpdir_;
    test::TestPlatform platform_;
    installer_timings timings_{150ms, 100ms, 100ms};
};

TEST(InstallerTable, NamesAreExactAndCaseSensitive)
{
    ASSERT_TRUE(find_installer("putty"));
    EXPECT_STREQ(find_installer("putty")->extension, ".msi");
    EXPECT_STREQ(find_installer("winscp")->extension, ".exe");
    EXPECT_FALSE(find_installer("PuTTY"));
    EXPECT_FALSE(find_installer("kitty"));
}

TEST_F(Installer, DialogShowsItsStepsInstallsAndCloses)
{
    ASSERT_TRUE(fs::exists("download/z0s0cq8vsb"));  // shipped beside the executable
    install_dialog dialog(platform_, "putty", timings_);
    std::vector<std::string> texts{dialog.status().text().toStdString()};
    auto started = std::chrono::steady_clock::now();
    dialog.show();
    ASSERT_TRUE(test::wait_until([&] {
        auto t = dialog.status().text().toStdString();
        if (t != texts.back())
            texts.push_back(t);
        return !dialog.isVisible();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    EXPECT_EQ(texts, (std::vector<std::string>{"正在下载解压...", "解压完毕...", "安装中..."}));

    auto files = temp_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 3), "put");
    EXPECT_EQ(files[0].extension(), ".msi");
    EXPECT_EQ(read_file(files[0]), read_file("download/z0s0cq8vsb"));
    ASSERT_TRUE(bin_.wait_for_runs("xdg-open", 1));
    EXPECT_EQ(bin_.runs("xdg-open").at(0), std::vector<std::string>{files[0].string()});
}

TEST_F(Installer, UnknownNameCopiesNothingButStillCloses)
{
    install_dialog dialog(platform_, "PuTTY", timings_);
    dialog.show();
    ASSERT_TRUE(test::wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(temp_files().empty());
    test::wait_until([] { return false; }, 50ms);
    EXPECT_TRUE(bin_.runs("xdg-open").empty());
}

TEST_F(Installer, WinscpCopyGetsTheExeExtensionAndCloseButtonWorks)
{
    auto copy = start_installer(platform_, *find_installer("winscp"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(fs::path(*copy).filename().string().substr(0, 3), "win");
    EXPECT_EQ(fs::path(*copy).extension(), ".exe");
    EXPECT_EQ(read_file(*copy), read_file("download/3gwkj8uy0d"));

    installer_timings slow{1h, 1h, 1h};
    install_dialog dialog(platform_, "winscp", slow);
    dialog.show();
    auto buttons = dialog.findChildren<QPushButton*>();
    auto close = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "关闭"; });
    ASSERT_NE(close, buttons.end());
    (*close)->click();
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace tunvex
