// The portal window with real widgets (offscreen), a real tunvex_portal and
// the stand-in browser as a real process.
#include "portal_service.hpp"
#include "temp_folder.hpp"
#include "ui/portal/pm_archive.hpp"
#include "ui/portal/portal_window.hpp"
#include "ui/portal/save_login_dialog.hpp"
#include "widget_helpers.hpp"

#include <QAbstractItemModel>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tunvex::portal {
namespace {
namespace json = boost::json;
using namespace std::chrono_literals;

// The screen size is handed to the window, so placement does not depend on any real display.
constexpr QSize screen{1920, 1080};
// An upper bound only: waits poll their condition and end as soon as it holds.
constexpr auto generous = 60s;

std::vector<std::string> top_level_names(QTreeWidget& tree)
{
    std::vector<std::string> names;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        names.push_back(tree.topLevelItem(i)->text(0).toStdString());
    return names;
}

// Searches the whole tree for an exact name and returns the first match, or null when there is
// none.
QTreeWidgetItem* find_item(QTreeWidget& tree, const char* name)
{
    const auto found = tree.findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// An archive holding only the cached menu text, with window info left at its defaults.
PmUI::PmData cached(std::string menu)
{
    PmUI::PmData pm;
    pm.logininfo.menu = std::move(menu);
    return pm;
}

// One top-level link with id 9 and a name absent from the sample menu, so a tree showing it was
// built from the cache.
const std::string cached_menu = R"([{"id":9,"parid":0,"name":"缓存","link":"http://cached/","iconpath":""}])";

// Points the hand-off socket and the stand-in browser at a test's folder.
class handoff_environment {
public:
    explicit handoff_environment(const std::filesystem::path& folder)
    {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder.string()));
        qputenv("STAND_IN_OUT_DIR", QByteArray::fromStdString(folder.string()));
    }
    ~handoff_environment()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("STAND_IN_OUT_DIR");
        // STAND_IN_REPORT_FILE is set by a test itself and cleared here so later tests do not
        // inherit it.
        qunsetenv("STAND_IN_REPORT_FILE");
    }
};

PortalSettings with_stand_in(PortalSettings settings)
{
    settings.browser = (std::filesystem::path(TUNVEX_BIN_DIR) / "tunvex_stand_in_browser").string();
    return settings;
}

TEST(PortalWindow, SignsInAndBuildsTheTreeWithIconsOnTheGuiThread)
{
    test::temp_folder folder;
    test::portal_service service(folder.path(), test::sample_portal_data(folder.path()));
    portal_window window(service.settings(), {}, folder.path(), screen);
    // Every change of the tree must happen on the GUI thread.
    std::vector<QThread*> changed_on;
    // A direct connection runs the lambda on whichever thread inserts the rows, so it records the
    // thread that changed the model.
    QObject::connect(window.tree().model(), &QAbstractItemModel::rowsInserted, &window,
                     [&] { changed_on.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    window.show();
    window.start_sign_in();
    // sign_in_answers counts finished sign-ins, successful or not.
    ASSERT_TRUE(test::wait_until([&] { return window.sign_in_answers() == 1; }, generous));

    // With no stored position the window is 240 by 600 and centred at (840, 240).
    EXPECT_EQ(window.geometry(), QRect((1920 - 240) / 2, (1080 - 600) / 2, 240, 600));
    // The tree is built although the sample lists the grandchild mail before its parents.
    EXPECT_EQ(top_level_names(window.tree()), (std::vector<std::string>{"应用", "wiki"}));
    auto* mail = find_item(window.tree(), "邮件");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->parent()->text(0), "办公");
    EXPECT_EQ(mail->parent()->parent()->text(0), "应用");
    EXPECT_EQ(window.links().size(), 4u);
    EXPECT_EQ(window.logins().size(), 1u);
    EXPECT_FALSE(window.token().empty());
    // wiki has no icon path, yet its item shows an icon at once.
    EXPECT_FALSE(find_item(window.tree(), "wiki")->icon(0).isNull());

    // The fetched icon lands on its node, from a file named by the path's hash.
    ASSERT_TRUE(test::wait_until([&] { return !mail->icon(0).isNull(); }, generous));
    // A cache over the same folder gives the file name the window uses for this path.
    const icon_cache cache(folder / "images" / "siteico");
    EXPECT_TRUE(std::filesystem::exists(cache.file_for("/ico/mail.png")));
    ASSERT_FALSE(changed_on.empty());
    for (auto* thread : changed_on)
        EXPECT_EQ(thread, window.thread());

    window.tree().expandAll();
    test::save_screenshot(window, "portal_window");
}

TEST(PortalWindow, FailedSignInsKeepTheCachedTree)
{
    struct Case {
        const char* what;
        std::function<void(json::object&)> change;  // null: no service at all
        std::string password = "kqzt5836";
    };
    // Each case lets the sign-in fail in another way, and each must leave the cached tree in
    // place.
    const Case cases[] = {
        {"portal down", nullptr},
        {"status 500", [](json::object& d) { d["login_status"] = 500; }},
        {"error_code 1", [](json::object&) {}, "wrong"},
        {"malformed menu", [](json::object& d) { d["menu"] = "[{\"id\":1,"; }},
        {"menu not an array", [](json::object& d) { d["menu"] = "{\"id\":1}"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::temp_folder folder;
        auto data = test::sample_portal_data(folder.path());
        std::optional<test::portal_service> service;
        PortalSettings settings;
        // A closed port is the default, used when the case starts no service.
        settings.endpoint.port = test::closed_port();
        if (c.change) {
            c.change(data);
            service.emplace(folder.path(), data);
            settings = service->settings();
        }
        settings.password = c.password;
        // The cached menu is shown before any sign-in.
        portal_window window(settings, cached(cached_menu), folder.path(), screen);
        window.show();
        window.start_sign_in();
        ASSERT_TRUE(test::wait_until([&] { return window.sign_in_answers() == 1; }, generous));
        EXPECT_EQ(top_level_names(window.tree()), (std::vector<std::string>{"缓存"}));
        // Closing saves the archive that the next window is built from.
        window.close();
        // The next start shows the same cached tree.
        portal_window next(settings, load_pm_archive(folder.path()), folder.path(), screen);
        EXPECT_EQ(top_level_names(next.tree()), (std::vector<std::string>{"缓存"}));
    }
}

TEST(PortalWindow, DamagedCacheStartsEmptyAndCloseKeepsPositionAndMenu)
{
    test::temp_folder folder;
    // An unfinished array, an object, an array of numbers and a bare string each give an empty
    // tree.
    for (const std::string& damaged : {std::string("[{"), std::string("{}"), std::string("[1,2]"), std::string("\"x\"")}) {
        portal_window window({}, cached(damaged), folder.path(), screen);
        EXPECT_EQ(window.tree().topLevelItemCount(), 0) << damaged;
    }
    PmUI::PmData pm = cached(cached_menu);
    pm.windowinfo.mainwindow = {300, 120, 5, 6, false};
    portal_window window({}, pm, folder.path(), screen);
    // The stored position is kept, while the window is still 240 by 600 whatever width and height
    // are stored.
    EXPECT_EQ(window.geometry(), QRect(300, 120, 240, 600));
    window.show();
    window.move(310, 130);
    // Close saves the new position, keeps the other stored fields as they were, and keeps the
    // cached menu.
    window.close();
    const auto saved = load_pm_archive(folder.path());
    EXPECT_EQ(saved.windowinfo.mainwindow, (PmUI::WindowInfo::MainWindow{310, 130, 5, 6, false}));
    EXPECT_EQ(saved.logininfo.menu, cached_menu);
}

TEST(PortalWindow, DoubleClickHandsExactlyTheLaunchTextToTheBrowser)
{
    test::temp_folder folder;
    handoff_environment environment(folder.path());
    auto data = test::sample_portal_data(folder.path());
    // A second saved login for menu 3, so one double-click should start two browsers.
    data["logins"].as_array().push_back(
        json::object{{"id", 2}, {"menuid", 3}, {"user", "第二"}, {"pswd", "two"}});
    test::portal_service service(folder.path(), data);
    portal_window window(with_stand_in(service.settings()), {}, folder.path(), screen);
    ASSERT_FALSE(window.handoff().socket_path().isEmpty());
    struct stat socket_status {};
    ASSERT_EQ(::stat(window.handoff().socket_path().toStdString().c_str(), &socket_status), 0);
    // Only the owner may read and write the socket.
    EXPECT_EQ(socket_status.st_mode & 0777, 0600u);

    window.show();
    window.start_sign_in();
    ASSERT_TRUE(test::wait_until([&] { return window.sign_in_answers() == 1; }, generous));
    window.tree().expandAll();
    auto* mail = find_item(window.tree(), "邮件");
    ASSERT_TRUE(mail);
    const QRect at = window.tree().visualItemRect(mail);
    // The click goes to the viewport in its own coordinates, at the centre of the mail item.
    test::double_click(window.tree().viewport(), at.center());

    // One browser per saved login of the link, with consecutive launch numbers.
    const auto first = folder / "launch-1.txt";
    const auto second = folder / "launch-2.txt";
    ASSERT_TRUE(test::wait_until(
        [&] { return std::filesystem::exists(first) && std::filesystem::exists(second); }, generous));
    // Each launch text is the menu id, user, password and link, one per line, with no trailing
    // newline.
    EXPECT_EQ(test::read_bytes(first), "3\nlin\np\"w\\1\nhttp://mail.example/");
    EXPECT_EQ(test::read_bytes(second), "3\n第二\ntwo\nhttp://mail.example/");
    EXPECT_EQ(window.handoff().launch_count(), 2u);

    // A folder and a link without a saved login start nothing.
    window.open_links(find_item(window.tree(), "办公"));
    window.open_links(find_item(window.tree(), "wiki"));
    EXPECT_EQ(window.handoff().launch_count(), 2u);
}

TEST(PortalWindow, KeepsTheLastEightLaunchesAndRefusesOverLongOnes)
{
    test::temp_folder folder;
    auto data = test::sample_portal_data(folder.path());
    data["logins"].as_array().push_back(
        json::object{{"id", 2}, {"menuid", 4}, {"user", "u"}, {"pswd", std::string(3000, 'p')}});
    test::portal_service service(folder.path(), data);
    auto settings = service.settings();
    settings.browser = "/bin/true";
    portal_window window(settings, {}, folder.path(), screen);
    window.start_sign_in();
    ASSERT_TRUE(test::wait_until([&] { return window.sign_in_answers() == 1; }, generous));
    // The 3000-character password makes the launch text too long, so nothing is started and
    // nothing counted.
    window.open_links(find_item(window.tree(), "wiki"));  // only the over-long login
    EXPECT_EQ(window.handoff().launch_count(), 0u);
    // Nine launches of mail: only the last eight are kept, yet numbering goes on, so the next
    // launch is number 10.
    for (int i = 0; i < 9; ++i)
        window.open_links(find_item(window.tree(), "邮件"));
    EXPECT_EQ(window.handoff().launch_count(), 8u);
    EXPECT_EQ(window.handoff().add_launch("next"), 10);
}

TEST(PortalWindow, ReportedLoginIsOfferedAndSavedAtTheService)
{
    test::temp_folder folder;
    handoff_environment environment(folder.path());
    test::portal_service service(folder.path(), test::sample_portal_data(folder.path()));
    portal_window window(with_stand_in(service.settings()), {}, folder.path(), screen);
    window.show();
    window.start_sign_in();
    ASSERT_TRUE(test::wait_until([&] { return window.sign_in_answers() == 1; }, generous));

    std::vector<std::pair<std::string, std::string>> offered;
    // run_dialog replaces the modal run, so the test drives the dialog and records the user and
    // password it offers.
    window.run_dialog = [&](QDialog& shown) {
        auto& dialog = static_cast<save_login_dialog&>(shown);
        offered.emplace_back(dialog.user_box().text().toStdString(), dialog.password_box().text().toStdString());
        dialog.show();
        EXPECT_EQ(dialog.geometry().size(), QSize(320, 200));
        EXPECT_EQ(dialog.password_box().echoMode(), QLineEdit::Password);
        test::save_screenshot(dialog, "portal_save_login");
        // OK saves the login at the service, and the dialog closes with Accepted.
        dialog.ok_button().click();
        EXPECT_TRUE(test::wait_until([&] { return !dialog.isVisible(); }, generous));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    };

    // Reports travel from the stand-in browser over the socket; those already
    // saved, not in three parts or without a whole-number menu id offer nothing.
    const std::string user = "新\"用户\\";
    const std::string report = "4\n" + user + "\nse\"cret";
    int launches = 0;
    // Five reports: a login already saved, two parts only, a menu id with a letter, one with a
    // blank, and a new login; only the last is offered.
    for (const std::string& text : {std::string("3\nlin\np\"w\\1"), std::string("4\nu"), std::string("4x\nu\np"),
                                   std::string("4 \nu\np"), report}) {
        test::write_bytes(folder / "report.txt", text);
        // Set before each launch, so that browser reports this text.
        qputenv("STAND_IN_REPORT_FILE", QByteArray::fromStdString((folder / "report.txt").string()));
        window.open_links(find_item(window.tree(), "邮件"));
        ++launches;
        const auto launch = folder.path() / ("launch-" + std::to_string(launches) + ".txt");
        ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(launch); }, generous));
    }
    // reports_handled counts every report received, including those that offer nothing.
    ASSERT_TRUE(test::wait_until([&] { return window.handoff().reports_handled() == 5; }, generous));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], (std::pair<std::string, std::string>{user, "se\"cret"}));
    // The service's data file shows the saved login second, with a numeric menu id.
    const auto logins = service.data().at("logins").as_array();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].at("menuid").as_int64(), 4);
    EXPECT_EQ(logins[1].at("user").as_string(), user);
    EXPECT_EQ(logins[1].at("pswd").as_string(), "se\"cret");
}

TEST(PortalWindow, FailedSaveShowsTheNoticeAndKeepsTheDialog)
{
    test::temp_folder folder;
    PortalSettings settings;
    settings.endpoint.port = test::closed_port();
    // The client is aimed at a closed port, so saving this login fails.
    save_login_dialog dialog(nullptr, portal_client(settings), "t", 4, "u", "p");
    dialog.show();
    // box_answerer answers the notice with Ok and records its text.
    test::box_answerer answer(QMessageBox::Ok);
    dialog.ok_button().click();
    ASSERT_TRUE(test::wait_until([&] { return answer.answered(); }, generous));
    EXPECT_EQ(answer.text().toStdString(), save_login_dialog::failure_text);
    // After the notice the dialog stays open, with its entries still there.
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace tunvex::portal
