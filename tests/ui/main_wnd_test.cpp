// The main window: geometry, tabs, program menu and the exit handler.
#include "model/client_archive.hpp"
#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/frame/tab_button.hpp"
#include "ui/mapping/tab_page_service.hpp"
#include "widget_helpers.hpp"

#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace tunvex;
using namespace tunvex::test;

namespace {

// The selection mark's colour, looked for in a tab's bottom rows to tell which tab is selected.
const QRgb mark = QColor(52, 145, 255).rgb();

class MainWndTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so folder, data, diagnostics, sink and engine all
    // exist before the initialiser list hands them on to the next member and to context.
    MainWndTest() : sink(diagnostics), engine(sink), context{data, engine, sink, folder}
    {
        // Clears anything left in this process's folder so an archive from an earlier run cannot
        // be found.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    // Removes the folder so saved archives do not pile up in the temp directory.
    ~MainWndTest() override { std::filesystem::remove_all(folder); }

    // One folder per test process: ctest runs tests side by side.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tunvex_ui_main_wnd_" + std::to_string(::getpid()));
    // The settings the window reads its position from and the exit handler writes back.
    Tunvex::ClientData data;
    std::ostringstream diagnostics;
    qt_notification_sink sink;
    Engine engine;
    client_context context;
};

// The colour of the selection mark's row, 2 pixels above the bottom.
bool has_mark_at(tab_button& tab, int x)
{
    // grab renders the tab off screen, so pixels can be read without screen capture.
    QImage image = tab.grab().toImage();
    // Both of the two bottom rows must carry the mark colour at column x.
    return image.pixel(x, tab.height() - 2) == mark && image.pixel(x, tab.height() - 1) == mark;
}

}  // namespace

TEST_F(MainWndTest, FirstStartOnAFullHdScreen)
{
    // The screen size is passed in, so placement does not depend on the machine running the check.
    MainWnd w(context, QSize(1920, 1080));
    EXPECT_EQ(w.geometry(), QRect(840, 240, 240, 600));
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Tunvex端口映射"));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(w.skin().skin_style(), form_skin::style::main);
    EXPECT_EQ(w.skin().title(), "Tunvex映射");
    EXPECT_EQ(w.services_tab().caption_text(), "服务");
    EXPECT_EQ(w.applications_tab().caption_text(), "应用");
    w.show();
    // These rectangles match the swtab halves and tab_frame computed for the main frame's layout.
    EXPECT_EQ(w.services_tab().geometry(), QRect(2, 58, 118, 30));
    EXPECT_EQ(w.applications_tab().geometry(), QRect(120, 58, 118, 30));
    EXPECT_EQ(w.services_page().geometry(), QRect(2, 88, 236, 510));
    EXPECT_TRUE(w.services_page().isVisible());
    EXPECT_FALSE(w.applications_page().isVisible());
}

TEST_F(MainWndTest, RestoredPositionAndInitHide)
{
    data.windowinfo.mainwindow.xpos = 100;
    data.windowinfo.mainwindow.ypos = 100;
    EXPECT_EQ(MainWnd(context, QSize(1920, 1080)).geometry(), QRect(100, 100, 240, 600));
    data.windowinfo.mainwindow.inithide = true;
    EXPECT_EQ(MainWnd(context, QSize(1920, 1080)).geometry(), QRect(100, 100, 0, 0));
    data.windowinfo.mainwindow.xpos = 1900;
    EXPECT_EQ(MainWnd(context, QSize(1920, 1080)).geometry(), QRect(840, 240, 240, 600));
}

TEST_F(MainWndTest, TabSwitchShowsThePageAndMovesTheMark)
{
    MainWnd w(context, QSize(1920, 1080));
    w.show();
    // On the 118-wide tab the mark covers columns 30 to 87, 58 pixels centred; 59 is a column
    // inside it.
    EXPECT_TRUE(has_mark_at(w.services_tab(), 30));
    EXPECT_FALSE(has_mark_at(w.services_tab(), 29));
    EXPECT_TRUE(has_mark_at(w.services_tab(), 87));
    EXPECT_FALSE(has_mark_at(w.services_tab(), 88));
    EXPECT_FALSE(has_mark_at(w.applications_tab(), 59));

    // A press alone switches tabs, with no release needed.
    send_mouse(&w.applications_tab(), QEvent::MouseButtonPress, QPoint(50, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(w.applications_page().isVisible());
    EXPECT_FALSE(w.services_page().isVisible());
    EXPECT_TRUE(has_mark_at(w.applications_tab(), 59));
    EXPECT_FALSE(has_mark_at(w.services_tab(), 59));

    // Clicking the selected tab again changes nothing.
    send_mouse(&w.applications_tab(), QEvent::MouseButtonPress, QPoint(50, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(w.applications_page().isVisible());
    send_mouse(&w.services_tab(), QEvent::MouseButtonPress, QPoint(50, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(w.services_page().isVisible());
    EXPECT_FALSE(w.applications_page().isVisible());
}

TEST_F(MainWndTest, ProgramMenuHasItsThreeItemsBelowTheButton)
{
    // On the real screen, so that the menu need not be pushed back onto it.
    MainWnd w(context, primary_screen_size());
    w.show();
    w.skin().menu_button().click();
    QMenu& menu = w.skin().menu();
    // The menu may open after the click returns, so the check polls until it is visible.
    ASSERT_TRUE(wait_until([&] { return menu.isVisible(); }));
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("检查更新"));
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8("系统设置"));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("关于我们"));
    // Their dialogs are not part of the program yet.
    for (QAction* a : actions)
        EXPECT_FALSE(a->isEnabled());
    // The menu opens 20 pixels below the button's top-left corner, in screen coordinates.
    EXPECT_EQ(menu.pos(), w.skin().menu_button().mapToGlobal(QPoint(0, 20)));
    menu.hide();

    // A hook turns its item on and gets the menu button as owner.
    QWidget* owner = nullptr;
    // The three slots follow the menu's item order; only the middle one is set here.
    w.set_menu_hooks({{}, [&](QWidget* o) { owner = o; }, {}});
    // Reopening the menu picks up the new hook, after which only the middle item is checked as
    // enabled.
    w.show_program_menu();
    ASSERT_TRUE(menu.actions()[1]->isEnabled());
    // trigger runs the hook at once, so owner is set before the next check.
    menu.actions()[1]->trigger();
    EXPECT_EQ(owner, &w.skin().menu_button());
    menu.hide();
}

TEST_F(MainWndTest, ExitAsksStoresThePositionAndSaves)
{
    MainWnd w(context, QSize(1920, 1080));
    w.show();
    // The position stored on exit is the window's position at close time, here 400,300.
    w.move(400, 300);
    {
        // Answering No to the confirmation cancels the close, so close returns false and nothing
        // is saved.
        box_answerer no(QMessageBox::No);
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(no.answered());
        EXPECT_EQ(no.title(), QString::fromUtf8("确认操作"));
        EXPECT_EQ(no.text(), QString::fromUtf8("确定要退出应用吗?"));
        EXPECT_EQ(no.icon(), QMessageBox::Question);
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(std::filesystem::exists(folder / "archive.xml"));

    box_answerer yes(QMessageBox::Yes);
    EXPECT_TRUE(w.close());
    // A successful save shows only the confirmation box, no second one.
    EXPECT_EQ(yes.seen().size(), 1u);
    EXPECT_EQ(data.windowinfo.mainwindow.xpos, 400);
    EXPECT_EQ(data.windowinfo.mainwindow.ypos, 300);
    Tunvex::ClientData reloaded;
    // Reading the archive back proves the position reached the disk, not just data.
    load_client_archive(reloaded, folder);
    EXPECT_EQ(reloaded.windowinfo.mainwindow.xpos, 400);
    EXPECT_EQ(reloaded.windowinfo.mainwindow.ypos, 300);
}

TEST_F(MainWndTest, AFailedSaveAsksWhetherToExitAnyway)
{
    // The folder does not exist, so the save on exit fails.
    context.archive_folder = folder / "missing" / "folder";
    MainWnd w(context, QSize(1920, 1080));
    w.show();
    // No keeps the window (and every setting) open; Yes exits without a save.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        // Yes confirms the exit; the second answer goes to the box reporting the failed save.
        box_answerer answers({QMessageBox::Yes, answer});
        EXPECT_EQ(w.close(), answer == QMessageBox::Yes);
        ASSERT_EQ(answers.seen().size(), 2u);
        EXPECT_TRUE(answers.seen()[1].text.startsWith(QString::fromUtf8("保存设置失败：")));
        EXPECT_TRUE(answers.seen()[1].text.endsWith(QString::fromUtf8("仍要退出吗?")));
        // The window stays visible only when the second answer refuses to exit.
        EXPECT_EQ(w.isVisible(), answer == QMessageBox::No);
    }
}
