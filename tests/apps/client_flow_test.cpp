// The client as a user meets it: a real relay process and a second device
// (`tunvex runcmd`) that shares an echo service; in this process the main
// window wired as the client wires it. The user adds the device, double
// clicks its service, logs in where the program needs it, ends the mapping
// and looks at the applications tab.
#include "child_process.hpp"
#include "engine_harness.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "engine/engine.hpp"
#include "ui/apps/client_applications.hpp"
#include "ui/apps/tab_page_application.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/mapping/add_device_dialog.hpp"
#include "ui/mapping/login_dialog.hpp"
#include "ui/mapping/tab_page_service.hpp"

#include <boost/asio.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using test::read_file;

// TUNVEX_BIN_DIR is given at compile time and names the folder holding the built tunvexserver and
// tunvex programs.
const fs::path bin_dir(TUNVEX_BIN_DIR);

// Makes one blocking connect to the loopback port and returns true only if it succeeds.
bool port_accepts(int port)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    return !ec;
}

class ClientFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"relay", "share"})
            fs::create_directories(bin_.dir() / sub);
        // Port 0 lets the relay choose a free port. relay_port reads that port back, and a timeout
        // becomes 0 so the assertion fails and shows the relay's output.
        relay_ = std::make_unique<test::ChildProcess>(bin_dir / "tunvexserver", Args{"--port", "0"},
                                                      bin_.dir() / "relay", bin_.dir() / "relay" / "relay.log");
        relay_port_ = test::relay_port(*relay_, 10s).value_or(0);
        ASSERT_NE(relay_port_, 0) << relay_->output();
        // The sharer's config points at this relay, uses the ID the user types later, and shares
        // both echo ports.
        std::ofstream(bin_.dir() / "share" / "config.ini")
            << "[TunvexClient]\nhost=127.0.0.1:" << relay_port_ << "\nid=sharer1\naccesstype=0\nserviceport="
            << echo_.port() << "," << echo_two_.port() << "\n";
        sharer_ = std::make_unique<test::ChildProcess>(bin_dir / "tunvex", Args{"runcmd"}, bin_.dir() / "share",
                                                       bin_.dir() / "share" / "out.log");
        // The sharer must be connected before the test adds it by number.
        ASSERT_TRUE(sharer_->wait_for_output("Tunvex Server connected.", 10s)) << sharer_->output();
    }
    void TearDown() override
    {
        // Both processes are signalled before either is waited for, so their shutdowns overlap.
        sharer_->signal(SIGTERM);
        relay_->signal(SIGTERM);
        sharer_->wait(10s);
        relay_->wait(10s);
    }

    test::FakeBin bin_;
    test::EchoService echo_;
    test::EchoService echo_two_;
    std::unique_ptr<test::ChildProcess> relay_;
    std::unique_ptr<test::ChildProcess> sharer_;
    unsigned short relay_port_ = 0;
};

TEST_F(ClientFlow, AddDeviceDoubleClickLoginEndAndApplicationsTab)
{
    // A program that talks through the mapped port and writes what came back.
    const auto reply = bin_.dir() / "reply.txt";
    // The talker script connects to its second argument, which is the port after "-P". It sends
    // hello and writes the reply to reply.txt.
    const std::string talk = "python3 -c 'import socket,sys; s=socket.create_connection((\"127.0.0.1\",int(sys.argv[1])),5); "
                             "s.sendall(b\"hello\\n\"); print(s.recv(100).decode().strip())' \"$2\" > \"" +
                             reply.string() + "\"";
    const auto talker = bin_.add("talker", talk).string();
    const auto login_tool = bin_.add("login-tool").string();

    Tunvex::ClientData data;
    data.fwdata.hostip = "127.0.0.1";
    data.fwdata.hostport = relay_port_;
    data.fwdata.deviceid = "clientdevice0001";
    Tunvex::ServiceType echo_type{echo_.port(), "回声", 0, {{"talker", talker, "-P %port", 0, false, true}}};
    Tunvex::ServiceType login_type{echo_two_.port(), "登录回声", 0,
                                   {{"login-tool", login_tool, "-l %user -pw %pswd -P %port", 0, true, true}}};
    data.servicetypelist = {echo_type, login_type};

    std::ostringstream diagnostics;
    qt_notification_sink sink(diagnostics);
    Engine engine(sink);
    client_context context{data, engine, sink};
    MainWnd window(context, QSize(1920, 1080));
    // Notifications from the engine are delivered to the services page.
    sink.set_fixed_target(&window.services_page());
    client_applications applications(context, window, diagnostics);
    // Called before the engine thread starts, which then runs on data.fwdata.
    Engine::prepare_record(data.fwdata);
    // Declared after data and engine, so it is destroyed first. Its destructor stops and joins the
    // engine thread even when an ASSERT returns early.
    struct engine_runner {
        Engine& engine;
        std::thread thread;
        ~engine_runner()
        {
            engine.stop();
            thread.join();
        }
    } running{engine, std::thread([&] { engine.run_engine(&data.fwdata); })};
    window.show();
    auto& page = window.services_page();
    // The list is rebuilt whenever a map list comes: find items afresh.
    const auto item_for = [&page](int port) -> QTreeWidgetItem* {
        // row.category is 1-based, so the top-level index is one less.
        for (const auto& row : page.rows())
            if (row.port == port)
                return page.list().topLevelItem(row.category - 1)->child(row.item);
        return nullptr;
    };
    ASSERT_TRUE(test::wait_until([&] { return page.connected(); }, 10s));

    // "添加设备" with the second device's number.
    test::modal_action<add_device_dialog> add([](add_device_dialog& d) {
        d.number_box().setText("sharer1");
        d.ok_button().click();
    });
    // Action 8 is the add-device item. Reordering the context menu changes which item this
    // triggers.
    page.context_menu().menu().actions().at(8)->trigger();
    ASSERT_TRUE(add.done());
    ASSERT_EQ(data.access_devicelist.size(), 1u);
    EXPECT_EQ(data.access_devicelist[0].status, 1);
    // Two rows means both of the sharer's services arrived in a map list.
    ASSERT_TRUE(test::wait_until([&] { return page.rows().size() == 2; }, 10s)) << relay_->output();

    // The predicate is never true, so this simply waits the full 300ms.
    test::wait_until([] { return false; }, 300ms);  // let every pushed map list arrive

    // Double click on the echo service: mapped, and the program talks through it.
    page.list().expandAll();
    QTreeWidgetItem* item = item_for(echo_.port());
    ASSERT_NE(item, nullptr);
    page.list().setCurrentItem(item);
    // The double click both maps the service and starts its program with the mapped port.
    test::double_click(page.list().viewport(), page.list().visualItemRect(item).center());
    ASSERT_TRUE(test::wait_until([&] { return read_file(reply).find("hello") != std::string::npos; }, 10s))
        << "runs " << bin_.runs("talker").size() << "\n" << diagnostics.str() << sharer_->output();
    item = item_for(echo_.port());
    // Column 2 holds the local port of the mapping; 0 means unmapped.
    const int local_port = item->text(2).toInt();
    EXPECT_NE(local_port, 0);
    // Exactly one connection reached the echo service: the talker's.
    EXPECT_EQ(echo_.accepted(), 1);

    // The second service's program needs a login.
    page.list().clearSelection();
    QTreeWidgetItem* second = item_for(echo_two_.port());
    page.list().setCurrentItem(second);
    test::modal_action<login_dialog> login([](login_dialog& d) {
        d.user_box().setText("alice");
        d.password_box().setText("s3cret");
        d.login_button().click();
    });
    // Action 0 maps the service and opens its program. That program needs a login, so the login
    // dialog opens first.
    page.context_menu().menu().actions().at(0)->trigger();  // "映射并打开应用"
    ASSERT_TRUE(login.done());
    ASSERT_TRUE(bin_.wait_for_runs("login-tool", 1));
    second = item_for(echo_two_.port());
    // %user, %pswd and %port are replaced by the typed values and the local port, each as its own
    // argument.
    EXPECT_EQ(bin_.runs("login-tool").at(0), (Args{"-l", "alice", "-pw", "s3cret", "-P", second->text(2).toStdString()}));
    // The password must never appear in the diagnostics output.
    EXPECT_EQ(diagnostics.str().find("s3cret"), std::string::npos);

    // "结束映射" on the first service.
    page.list().clearSelection();
    item = item_for(echo_.port());
    page.list().setCurrentItem(item);
    test::box_answerer yes(QMessageBox::Yes);
    // Action 4 ends the mapping after a Yes answer. The port column drops to 0 at once.
    page.context_menu().menu().actions().at(4)->trigger();
    ASSERT_TRUE(yes.answered());
    EXPECT_EQ(item->text(2), "0");
    // The local listener closes asynchronously, so the test polls until connects are refused.
    ASSERT_TRUE(test::wait_until([&] { return !port_accepts(local_port); }, 5s));

    // The applications tab lists the programs.
    window.applications_tab().on_click();
    auto& apps = applications.applications_page();
    EXPECT_TRUE(apps.isVisible());
    // The applications page lists one program for each of the two service types.
    ASSERT_EQ(apps.list().topLevelItemCount(), 2);
    EXPECT_EQ(apps.list().topLevelItem(0)->text(0), "talker");
    EXPECT_EQ(apps.list().topLevelItem(1)->text(1), "登录回声");
    test::save_screenshot(window, "client_applications_tab");
}

}  // namespace
}  // namespace tunvex
