// The services page driven by a real engine connected to a scripted relay.
#include "tests/apps/modal_helper.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/mapping/tab_page_service.hpp"
#include "child_process.hpp"
#include "scripted_relay.hpp"
#include "temp_folder.hpp"
#include "widget_helpers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace tunvex;
using namespace tunvex::test;
using namespace std::chrono_literals;

namespace {

// Padding the page adds after each category label.
const std::string blanks49(49, ' ');

// Four lines, with no trailing line break: abc has two services, def one, and the ghi line has
// port 0, which makes a category with no items.
const std::string map_list =
    "map:\r\n"
    "7,abc,3389,2,_,1\r\n"
    "8,def,5000,1,office,0,1,0,nas,10.0.0.2\r\n"
    "9,abc,22,1,_,1,0,0,,\r\n"
    "0,ghi,0,0,_,1,0,0,,";

// Shortened engine waits, so reconnects and shutdown finish within the tests' timeouts.
EngineTimings fast_timings()
{
    EngineTimings t;
    t.run_timer_period = 200ms;
    t.restart_wait_steps = 2;
    t.restart_wait_step = 50ms;
    t.fail_wait = 100ms;
    t.close_timeout = 500ms;
    return t;
}

Tunvex::ServiceType type(int port, const char* name)
{
    Tunvex::ServiceType t;
    t.defport = port;
    t.name = name;
    return t;
}

// A port the system just handed out, free again.
int ephemeral_port()
{
    // The acceptor closes when the function returns, leaving the port free; anything else on the
    // machine may take it before it is used.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::tcp::v4(), 0});
    return a.local_endpoint().port();
}

// Members are built in declaration order: relay first, so its port exists when the constructor
// body reads it, and diagnostics, sink and engine before the context that refers to them.
class ServicesPageTest : public ::testing::Test {
protected:
    ServicesPageTest() : sink(diagnostics), engine(sink, fast_timings()), context{data, engine, sink}
    {
        data.servicetypelist = {type(3389, "远程桌面"), type(5000, "NAS")};
        data.fwdata.deviceid = "pagetest";
        data.fwdata.hostip = "127.0.0.1";
        data.fwdata.hostport = relay.port();
        data.fwdata.mapstartport = 0;
        data.fwdata.mapendport = 0;
        data.fwdata.pinginter = 5;
        window = std::make_unique<MainWnd>(context, QSize(1920, 1080));
        // Fixed notifications go to the services page, so the engine's connection and list events
        // update it.
        sink.set_fixed_target(&page());
        window->show();
        Engine::prepare_record(data.fwdata);
    }

    // The engine is stopped first, so run_engine returns and the join can finish; a joinable
    // std::thread destroyed unjoined calls std::terminate.
    ~ServicesPageTest() override
    {
        engine.stop();
        if (engine_thread.joinable())
            engine_thread.join();
    }

    void start_engine()
    {
        // run_engine blocks, so it gets its own thread; the tests change data.fwdata only before
        // calling this.
        engine_thread = std::thread([this] { engine.run_engine(&data.fwdata); });
    }

    tab_page_service& page() { return window->services_page(); }
    QTreeWidget& list() { return page().list(); }
    // The category index here counts from 0, while ServiceRow::category counts from 1, so item_of
    // subtracts one.
    QTreeWidgetItem* service(int category, int item) { return list().topLevelItem(category)->child(item); }

    void start_connected_with_list()
    {
        relay.set_map_list(map_list);
        start_engine();
        // Waits for both the connected state and the three categories built from map_list.
        ASSERT_TRUE(wait_until([&] { return page().connected() && list().topLevelItemCount() == 3; }));
    }

    QAction* menu_item(const char* caption)
    {
        // Looks an action up by its caption, so tests do not depend on positions; separators have
        // empty text and never match.
        for (QAction* a : page().context_menu().menu().actions()) {
            if (a->text() == QString::fromUtf8(caption))
                return a;
        }
        return nullptr;
    }

    void select_only(QTreeWidgetItem* item)
    {
        list().clearSelection();
        item->setSelected(true);
    }

    // A mapping of abc:3389 (map index 7) opened in this process, as the
    // mapping start does; its local port, or 0. Other programs on the machine
    // may take a port first: then another is tried.
    int map_abc_desktop()
    {
        int local = 0;
        // Up to five tries: each picks a port, asks the engine to listen on it for map index 7,
        // and waits up to 2 s for exactly one listener.
        for (int attempt = 0; attempt < 5 && local == 0; ++attempt) {
            const int port = ephemeral_port();
            engine.open_mapping(port, 7, "", false);
            if (wait_until([&] { return engine.counters().listeners == 1; }, 2s))
                local = port;
        }
        // A port the engine still reports as free is not being listened on, so no port is
        // returned.
        if (local == 0 || engine.is_port_free(local, 7))
            return 0;
        // The page's mapping book is filled by hand, as a mapping start would fill it, so the next
        // rebuild shows the local port.
        page().mappings().active.push_back({"abc", 3389, local, ""});
        page().mappings().handed_out_ports.push_back(local);
        return local;
    }

    // The item that lists the service of this map index now.
    QTreeWidgetItem* item_of(int map_index)
    {
        // Rows are found by map index, because after a rebuild the same service can sit in another
        // position.
        const ServiceRow* row = page().row_by_map_index(map_index);
        return row ? service(row->category - 1, row->item) : nullptr;
    }

    scripted_relay relay;
    Tunvex::ClientData data;
    std::ostringstream diagnostics;
    qt_notification_sink sink;
    Engine engine;
    client_context context;
    std::unique_ptr<MainWnd> window;
    std::thread engine_thread;
};

}  // namespace

TEST_F(ServicesPageTest, ListsDevicesAndServicesFromTheRelay)
{
    // Before the engine runs: no banner, not connected, an empty list, and fixed headers and
    // column widths.
    EXPECT_FALSE(page().banner().isVisible());
    EXPECT_FALSE(page().connected());
    EXPECT_EQ(list().topLevelItemCount(), 0);
    EXPECT_EQ(list().headerItem()->text(0), QString::fromUtf8("服务类型"));
    EXPECT_EQ(list().headerItem()->text(1), QString::fromUtf8("服务端口"));
    EXPECT_EQ(list().headerItem()->text(2), QString::fromUtf8("本地端口"));
    EXPECT_EQ(list().columnWidth(0), 95);
    EXPECT_EQ(list().columnWidth(1), 62);
    EXPECT_EQ(list().columnWidth(2), 53);

    start_connected_with_list();
    EXPECT_FALSE(page().banner().isVisible());
    EXPECT_EQ(list().topLevelItem(0)->text(0).toStdString(), "abc[在线]" + blanks49);
    EXPECT_EQ(list().topLevelItem(1)->text(0).toStdString(), "office[离线]" + blanks49);
    EXPECT_EQ(list().topLevelItem(2)->text(0).toStdString(), "ghi[在线]" + blanks49);
    EXPECT_EQ(list().topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(list().topLevelItem(2)->childCount(), 0);  // port 0: a category without items
    // Categories start collapsed.
    for (int c = 0; c < 3; ++c)
        EXPECT_FALSE(list().topLevelItem(c)->isExpanded());

    EXPECT_EQ(service(0, 0)->text(0), QString::fromUtf8("远程桌面*"));
    EXPECT_EQ(service(0, 0)->text(1), "3389");
    EXPECT_EQ(service(0, 0)->text(2), "0");
    EXPECT_EQ(service(0, 1)->text(0), QString::fromUtf8("未知服务"));
    EXPECT_EQ(service(1, 0)->text(1), "nas:5000");
    EXPECT_EQ(page().devices(), (std::vector<std::string>{"abc", "def", "ghi"}));
    ASSERT_NE(page().row_of(service(1, 0)), nullptr);
    EXPECT_EQ(page().row_of(service(1, 0))->map_index, 8);
    // A category item has no row.
    EXPECT_EQ(page().row_of(list().topLevelItem(0)), nullptr);
    // The engine introduces itself with "log:" and its device id followed by a space; the prefix
    // match ignores the rest.
    EXPECT_TRUE(relay.wait_for("log:pagetest ", true));
}

TEST_F(ServicesPageTest, BannerFollowsTheRelayConnection)
{
    start_connected_with_list();
    relay.drop_connection();
    ASSERT_TRUE(wait_until([&] { return !page().connected(); }));
    EXPECT_TRUE(page().banner().isVisible());
    EXPECT_EQ(page().banner().text(), QString::fromUtf8("  已与服务器断开..."));
    // The banner takes the top 25 pixels, and the list moves down and shrinks from 510 to 485
    // pixels in height.
    EXPECT_EQ(page().banner().geometry(), QRect(0, 0, 236, 25));
    EXPECT_EQ(list().geometry(), QRect(0, 25, 236, 485));
    save_screenshot(*window, "main_window_disconnected");

    // The engine reconnects by itself; the banner goes again.
    ASSERT_TRUE(wait_until([&] { return page().connected(); }, 10s));
    EXPECT_FALSE(page().banner().isVisible());
    EXPECT_EQ(list().geometry(), QRect(0, 0, 236, 510));
    // Two connections: the first one and the one made after the drop.
    EXPECT_EQ(relay.connections(), 2);
}

// A CA of the test's own, which the system's store does not hold, and the
// relay's certificate for "localhost" signed by it.
bool make_relay_certificate(const std::filesystem::path& folder)
{
    // Runs openssl req -x509 with a fresh P-256 key, no passphrase and 2 days of validity; the
    // extra arguments pick files and subject, and in the second call -CA and -CAkey make the CA
    // sign instead of self-signing.
    const auto openssl = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"req",     "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes", "-days", "2"};
        args.insert(args.end(), more.begin(), more.end());
        ChildProcess p("/usr/bin/openssl", args, folder, folder / "openssl.log");
        const auto status = p.wait(60s);
        // The openssl log is printed when a step fails.
        EXPECT_EQ(status, 0) << p.output();
        return status == 0;
    };
    // && skips the relay certificate once the CA step has failed.
    return openssl({"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Tunvex test CA"}) &&
           openssl({"-keyout", "relay.key", "-out", "relay.pem", "-subj", "/CN=localhost", "-CA", "ca.pem", "-CAkey",
                    "ca.key", "-addext", "subjectAltName=DNS:localhost"});
}

TEST_F(ServicesPageTest, BannerSaysWhenTheRelaysCertificateIsNotTrusted)
{
    temp_folder folder;
    ASSERT_TRUE(make_relay_certificate(folder.path()));
    // Starts the built tunvexserver with TLS on a system-chosen port; relay_port yields that port,
    // or nothing within 10 s.
    ChildProcess tls_relay(std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver",
                           {"--port", "0", "--tls-cert", (folder / "relay.pem").string(), "--tls-key",
                            (folder / "relay.key").string()},
                           folder.path(), folder / "relay.log");
    const auto port = relay_port(tls_relay, 10s);
    ASSERT_TRUE(port) << tls_relay.output();

    // The client trusts the system's CAs alone (no ca.pem beside its archive).
    ASSERT_FALSE(std::filesystem::exists("ca.pem"));
    data.fwdata.hostip = "wss://localhost";
    data.fwdata.hostport = *port;
    start_engine();
    ASSERT_TRUE(wait_until([&] { return page().banner().isVisible(); }, 10s));
    EXPECT_EQ(page().banner().text(), QString::fromUtf8("  已与服务器断开...服务器证书不受信任"));
    EXPECT_FALSE(page().connected());
    save_screenshot(*window, "main_window_certificate_refused");
}

TEST_F(ServicesPageTest, ContextMenuItemsPicturesAndSeparators)
{
    QMenu& menu = page().context_menu().menu();
    const auto actions = menu.actions();
    // Thirteen actions: eight items and five separators, in a fixed order.
    ASSERT_EQ(actions.size(), 13);
    const char* captions[] = {"映射并打开应用", "选择打开应用", "仅开启映射", "", "结束映射", "", "映射配置...", "",
                              "添加设备", "", "文件共享设置...", "", "刷新列表"};
    for (int i = 0; i < 13; ++i) {
        // An empty caption marks a position that must be a separator.
        EXPECT_EQ(actions[i]->isSeparator(), captions[i][0] == '\0') << i;
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(captions[i])) << i;
    }
    EXPECT_EQ(actions[1]->menu(), &page().context_menu().submenu());
    EXPECT_FALSE(actions[2]->icon().isNull());
    EXPECT_FALSE(actions[4]->icon().isNull());
    // Dialogs that are not part of the program yet: present, disabled.
    for (int i : {0, 2, 6, 8, 10})
        EXPECT_FALSE(actions[i]->isEnabled()) << i;
    EXPECT_TRUE(actions[4]->isEnabled());
    EXPECT_TRUE(actions[12]->isEnabled());

    // Hooks turn their items on.
    bool added = false;
    // The third of the four hooks is the add-device one; setting it enables that item. The lambda
    // sets added and returns true.
    page().set_hooks({{}, {}, [&] { return added = true; }, {}});
    ASSERT_TRUE(menu_item("添加设备")->isEnabled());
    menu_item("添加设备")->trigger();
    EXPECT_TRUE(added);
}

TEST_F(ServicesPageTest, RefreshAsksTheRelayAndShowsTheLocalPortOfAMapping)
{
    start_connected_with_list();
    const int local = map_abc_desktop();
    ASSERT_NE(local, 0);

    // Refresh makes the page the reply receiver and sends "requiremap"; the relay answers with the
    // map list, and the rebuild shows the mapping's local port.
    menu_item("刷新列表")->trigger();
    EXPECT_EQ(sink.reply_receiver(), &page());
    ASSERT_TRUE(relay.wait_for("requiremap", false));
    ASSERT_TRUE(wait_until([&] { return service(0, 0)->text(2) == QString::number(local); }));
    EXPECT_EQ(service(0, 1)->text(2), "0");

    list().topLevelItem(0)->setExpanded(true);
    // Expanded and selected, so the screenshot shows the mapped row selected.
    select_only(service(0, 0));
    save_screenshot(*window, "main_window_services");

    // "结束映射" asks, clears the cell, forgets the mapping and closes the port.
    {
        // The next message box is answered with No, and the local port must stay.
        box_answerer no(QMessageBox::No);
        menu_item("结束映射")->trigger();
        ASSERT_TRUE(no.answered());
        EXPECT_EQ(no.title(), QString::fromUtf8("确认操作"));
        EXPECT_EQ(no.text(), QString::fromUtf8("确认要结束映射吗？"));
    }
    EXPECT_EQ(service(0, 0)->text(2), QString::number(local));
    {
        box_answerer yes(QMessageBox::Yes);
        menu_item("结束映射")->trigger();
        ASSERT_TRUE(yes.answered());
    }
    // After Yes, the cell reads "0", both lists of the mapping book are empty, and the engine
    // frees the listener port.
    EXPECT_EQ(service(0, 0)->text(2), "0");
    EXPECT_TRUE(page().mappings().active.empty());
    EXPECT_TRUE(page().mappings().handed_out_ports.empty());
    EXPECT_TRUE(wait_until([&] { return engine.is_port_free(local, 7); }));
}

// A new map list arrives while "结束映射" asks: the list is rebuilt under
// the open box, and the answer must reach the service as it is listed now.
TEST_F(ServicesPageTest, EndMappingAfterTheListWasRebuiltUnderItsBox)
{
    start_connected_with_list();
    const int local = map_abc_desktop();
    ASSERT_NE(local, 0);
    // Rebuilt now, so the item for map index 7 shows the local port before the box opens.
    page().refresh_service_list();
    ASSERT_EQ(item_of(7)->text(2), QString::number(local));
    select_only(item_of(7));

    // The next map list adds a device, so the rebuild under the box makes four categories.
    relay.set_map_list(map_list + "\r\n12,jkl,22,1,_,1");
    // Runs while the box is open: it refreshes, waits for the rebuild, then clicks Yes, so
    // end_mapping goes on against items that replaced the ones it started with.
    modal_action<QMessageBox> answer([&](QMessageBox& box) {
        menu_item("刷新列表")->trigger();
        EXPECT_TRUE(wait_until([&] { return list().topLevelItemCount() == 4; }));
        EXPECT_EQ(item_of(7)->text(2), QString::number(local));  // rebuilt while mapped
        box.button(QMessageBox::Yes)->click();
    });
    page().end_mapping();
    ASSERT_TRUE(answer.done());

    // item_of looks index 7 up afresh, because the items seen before the box were replaced.
    EXPECT_EQ(item_of(7)->text(2), "0");
    EXPECT_TRUE(page().mappings().active.empty());
    EXPECT_TRUE(page().mappings().handed_out_ports.empty());
    EXPECT_TRUE(wait_until([&] { return engine.is_port_free(local, 7); }));
    // A further rebuild must still show "0", so the mapping was forgotten and not only its cell
    // cleared.
    page().refresh_service_list();
    EXPECT_EQ(item_of(7)->text(2), "0");
}

TEST_F(ServicesPageTest, EndMappingNeedsOneMappedService)
{
    start_connected_with_list();
    // Answers Yes if a box appears; in none of the three cases below may one appear.
    box_answerer none(QMessageBox::Yes);
    select_only(service(0, 1));  // local port "0"
    page().end_mapping();
    select_only(list().topLevelItem(0));  // a category
    page().end_mapping();
    // A local port set by hand gives the two-item case a mapped service; it still must not ask.
    service(0, 0)->setText(2, "50001");
    select_only(service(0, 0));
    service(0, 1)->setSelected(true);  // two items
    page().end_mapping();
    // Gives any queued box a chance to appear before the check.
    QApplication::processEvents();
    EXPECT_FALSE(none.answered());
    EXPECT_EQ(service(0, 0)->text(2), "50001");
}

TEST_F(ServicesPageTest, DoubleClickTogglesACategoryOrStartsAService)
{
    start_connected_with_list();
    std::vector<std::pair<start_mode, int>> starts;
    // Only the start hook is set; it records the mode and map index of each start.
    page().set_hooks({[&](start_mode mode, int map_index, std::optional<chosen_program>) {
                          starts.emplace_back(mode, map_index);
                      },
                      {}, {}, {}});

    QWidget* viewport = list().viewport();
    // Centre of the abc category row, used for both header double clicks.
    const QPoint header = list().visualItemRect(list().topLevelItem(0)).center();
    double_click(viewport, header);
    EXPECT_TRUE(list().topLevelItem(0)->isExpanded());
    EXPECT_TRUE(starts.empty());

    double_click(viewport, list().visualItemRect(service(0, 0)).center());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, start_mode::open_application);
    EXPECT_EQ(starts[0].second, 7);

    // With several services selected, a double click starts none of them
    // (the one clicked is added to the selection with Ctrl).
    list().clearSelection();
    service(0, 0)->setSelected(true);
    // With Ctrl, the double click adds the item to the selection, leaving two selected.
    double_click(viewport, list().visualItemRect(service(0, 1)).center(), Qt::ControlModifier);
    ASSERT_EQ(list().selectedItems().size(), 2);
    EXPECT_EQ(starts.size(), 1u);
    // Alone, the clicked service is the one started.
    double_click(viewport, list().visualItemRect(service(0, 1)).center());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], std::make_pair(start_mode::open_application, 9));
    select_only(service(0, 0));

    // With the start hook set, the menu's start items act on one selected service.
    ASSERT_TRUE(menu_item("仅开启映射")->isEnabled());
    menu_item("仅开启映射")->trigger();
    EXPECT_EQ(starts.back(), std::make_pair(start_mode::map_only, 7));
    service(0, 1)->setSelected(true);
    // With two services selected, the item starts nothing, so starts stays at three.
    menu_item("仅开启映射")->trigger();
    EXPECT_EQ(starts.size(), 3u);

    // A second double click on the header collapses it again.
    double_click(viewport, header);
    EXPECT_FALSE(list().topLevelItem(0)->isExpanded());
    EXPECT_EQ(starts.size(), 3u);
}

TEST_F(ServicesPageTest, SubmenuOffersTheProgramsOfTheServiceType)
{
    Tunvex::ServiceExec putty;
    putty.name = "PuTTY";
    Tunvex::ServiceExec missing;
    missing.name = "other";
    missing.execpath = "/nowhere/other";
    auto ssh = type(22, "SSH");
    ssh.execinfo = {putty, missing};
    // An SSH type on port 22 lets abc:22 offer programs: PuTTY, with no path, stays, and "other",
    // whose path does not exist, is left out.
    data.servicetypelist.push_back(ssh);
    start_connected_with_list();

    select_only(service(0, 1));  // abc:22
    page().rebuild_submenu();
    auto entries = page().context_menu().submenu().actions();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), "PuTTY");
    EXPECT_FALSE(entries[0]->isEnabled());  // mapping starts are not part of the program yet

    list().clearSelection();
    // With nothing selected, the submenu is empty.
    page().rebuild_submenu();
    EXPECT_TRUE(page().context_menu().submenu().actions().isEmpty());
}

// The relay lists this device's own services first (the sharing side needs
// them); they are not services this device can map.
TEST_F(ServicesPageTest, OwnServicesAreLeftOut)
{
    // Two lines for this device's own id come before the rest of map_list; substr(6) drops
    // map_list's six-character "map:\r\n" header.
    relay.set_map_list("map:\r\n3,pagetest,8080,1,me,1\r\n4,pagetest,22,1,me,1\r\n" + map_list.substr(6));
    start_engine();
    ASSERT_TRUE(wait_until([&] { return page().connected() && list().topLevelItemCount() > 0; }));
    EXPECT_EQ(page().devices(), (std::vector<std::string>{"abc", "def", "ghi"}));
    EXPECT_EQ(list().topLevelItemCount(), 3);
    EXPECT_EQ(page().rows().size(), 3u);
    // Own services get no row, so the page does not know their map index.
    EXPECT_EQ(page().row_by_map_index(3), nullptr);
}

// Receives the reply notifications; keeps the access list as each one found it.
class access_watcher : public QWidget {
public:
    // Keeps a reference to the client data, which the fixture keeps alive longer than the watcher.
    explicit access_watcher(const Tunvex::ClientData& data) : data_(data) {}
    std::vector<std::vector<Tunvex::AllowAccess>> seen;

protected:
    // Copies the access list at each notification, so a test can see what the list held when the
    // event arrived.
    void customEvent(QEvent* e) override
    {
        if (e->type() == notification_event::event_type())
            seen.push_back(data_.allow_access_devicelist);
    }

private:
    const Tunvex::ClientData& data_;
};

// "ope:" 96018 to 96020: a device used a service of this one. The client
// keeps one entry per device, changed on the UI thread before the dialog
// that waits for the code hears of it.
TEST_F(ServicesPageTest, AccessesAreRecordedInTheClientData)
{
    data.fwdata.accesstype = 5;  // a mode other than 0 and 2 is kept as 1
    start_connected_with_list();
    access_watcher watcher(data);
    sink.set_reply_receiver(&watcher);
    // Seconds since the epoch, taken before sending; the new entry's addtime must fall within the
    // 60 s after this.
    const auto before = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    // The second word is the device id and the third the status, as the checks below show.
    relay.send("ope:96018 visitor01 1");
    ASSERT_TRUE(wait_until([&] { return watcher.seen.size() == 1; }));
    ASSERT_EQ(watcher.seen[0].size(), 1u);
    const Tunvex::AllowAccess first = watcher.seen[0][0];
    EXPECT_EQ(first.deviceid, "visitor01");
    EXPECT_EQ(first.status, 1);
    EXPECT_GE(first.addtime, before);
    EXPECT_LE(first.addtime, before + 60);

    relay.send("ope:96019 visitor01 2");
    relay.send("ope:96020 visitor02 3");
    ASSERT_TRUE(wait_until([&] { return watcher.seen.size() == 3; }));
    ASSERT_EQ(data.allow_access_devicelist.size(), 2u);
    // visitor01's second access, with status 2, leaves its entry at status 1 with the first
    // addtime; visitor02 is appended.
    EXPECT_EQ(data.allow_access_devicelist[0], first);  // a second access keeps the entry as it was
    EXPECT_EQ(data.allow_access_devicelist[1].deviceid, "visitor02");
    // The last copy equals the final list, so the update happened before the notification reached
    // the watcher.
    EXPECT_EQ(watcher.seen[2], data.allow_access_devicelist);
}
