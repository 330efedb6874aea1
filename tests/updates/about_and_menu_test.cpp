// The About box and the program menu's two items, with pictures of both
// windows under <build>/screenshots for people to look at.
#include "engine/engine.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "tests/updates/link_click.hpp"
#include "tests/updates/update_services.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/updates/about_window.hpp"
#include "ui/updates/update_menu.hpp"
#include "ui/updates/update_window.hpp"

#include <QMenu>

#include <gtest/gtest.h>

#include <sstream>

namespace tunvex {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

product_info sample_info()
{
    // These values are read back by the first test. The site carries ? and & so the test can check
    // they reach the opener unchanged.
    product_info info;
    info.rights = "2022 Tunvex";
    info.site = "https://www.tunvex.example/?a=1&b=2";
    info.support_group = "10000";
    return info;
}

TEST(AboutWindow, RowsAndTheSiteLink)
{
    test::FakeBin bin;
    // Registers xdg-open with the fake, so its runs can be counted and their arguments read back
    // below.
    bin.add("xdg-open");
    test::TestPlatform platform;
    about_window about(nullptr, platform, sample_info());
    about.show();
    EXPECT_EQ(about.size(), QSize(360, 260));
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("关于我们"));
    EXPECT_EQ(about.value("aline2").text(), "2022 Tunvex");
    EXPECT_EQ(about.value("dline2").text(), "10000");
    EXPECT_EQ(about.value("fline2").text(), "1.0.1");
    EXPECT_EQ(about.value("eline2").text(), "2022.03.20");
    // Rows of 25 pixels, 8 apart, the values in one column.
    const QRect first = about.value("aline2").geometry();
    // row counts the fields already checked. Each row starts 33 pixels below the previous one (25
    // high plus 8 apart), so eline2, the fifth, sits 132 pixels below aline2.
    int row = 0;
    for (const char* field : {"aline2", "cline2", "dline2", "fline2", "eline2"}) {
        const QRect r = about.value(field).geometry();
        EXPECT_EQ(r.height(), 25) << field;
        EXPECT_EQ(r.left(), first.left()) << field;
        EXPECT_EQ(r.top(), first.top() + 33 * row++) << field;
    }
    // Clicking the link in cline2 must lead to exactly one xdg-open run, whose only argument is
    // the whole site address.
    ASSERT_TRUE(test::click_link(about.value("cline2")));
    ASSERT_TRUE(bin.wait_for_runs("xdg-open", 1, 30s));
    EXPECT_EQ(bin.runs("xdg-open"), (std::vector<Args>{{"https://www.tunvex.example/?a=1&b=2"}}));

    // This window uses the deployed product info and is rendered only for the screenshot; nothing
    // about it is checked.
    about_window deployed(nullptr, platform, product_info::deployed());
    deployed.show();
    test::save_screenshot(deployed, "about_window");
}

TEST(UpdateWindowPicture, NewerVersionOffered)
{
    test::TestPlatform platform;
    std::ostringstream diagnostics;
    test::scripted_update_service service("shv:1.0.1,https://downloads.tunvex.example/tunvex_1.0.1_amd64.deb");
    // The window queries the scripted service on the loopback address. Its diagnostics stream is
    // printed if no link ever appears.
    update_window window(nullptr, platform, UpdateServer{"127.0.0.1", service.port()}, diagnostics, {0ms, 10s});
    window.show();
    EXPECT_EQ(window.size(), QSize(360, 200));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("检查最新版本"));
    // Taken before the reply arrives, so the picture shows the window while it is still checking.
    test::save_screenshot(window, "update_window_checking");
    // A non-empty link() means the reply was read as a newer version with an address.
    ASSERT_TRUE(test::wait_until([&] { return !window.link().empty(); }, 30s)) << diagnostics.str();
    test::save_screenshot(window, "update_window_newer");
}

TEST(ProgramMenu, UpdateCheckAndAboutAreEnabledAndOpenTheirWindows)
{
    Tunvex::ClientData data;
    std::ostringstream out;
    qt_notification_sink sink(out);
    Engine engine(sink);
    client_context context{data, engine, sink};
    MainWnd main(context, QSize(1920, 1080));
    main.show();
    test::TestPlatform platform;
    test::silent_listener silent;
    main_menu_hooks hooks;
    // The hook gets a function that returns the silent listener's address, so the check connects
    // but never receives an answer.
    add_update_menu_hooks(hooks, platform, [&] { return UpdateServer{"127.0.0.1", silent.port()}; }, out,
                          {0ms, 60s});
    main.set_menu_hooks(std::move(hooks));
    main.show_program_menu();
    const auto actions = main.skin().menu().actions();
    // The menu has three actions, and only the first and third are required to be enabled.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[2]->isEnabled());
    main.skin().menu().hide();

    QWidget* about_owner = nullptr;
    // The callback records the About window's parent and closes the window; done() is read as soon
    // as trigger() returns.
    test::modal_action<about_window> close_about([&](about_window& about) {
        about_owner = about.parentWidget();
        about.close();
    });
    actions[2]->trigger();
    EXPECT_TRUE(close_about.done());
    // The About window must be owned by the menu button, not by the main window.
    EXPECT_EQ(about_owner, &main.skin().menu_button());

    // The check goes to the service the hook names, and ends with its window.
    test::modal_action<update_window> close_check([&](update_window& check) {
        // Waiting until the listener has accepted the connection makes the window close while its
        // check is still in progress.
        test::wait_until([&] { return silent.accepted() == 1; }, 30s);
        check.close();
    });
    actions[0]->trigger();
    EXPECT_TRUE(close_check.done());
    EXPECT_EQ(silent.accepted(), 1);
    // Closing the window must also end its connection, which the listener sees as closed from the
    // client side.
    EXPECT_TRUE(test::wait_until([&] { return silent.closed_by_peer() == 1; }, 30s));
}

}  // namespace
}  // namespace tunvex
