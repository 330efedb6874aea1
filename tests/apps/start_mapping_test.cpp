// Starting mappings from the services page with a real engine and relay.
#include "tests/apps/mapping_fixture.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/mapping/access_password_dialog.hpp"
#include "ui/mapping/login_dialog.hpp"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

namespace tunvex {
namespace {
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Device "office" shares SSH (22, open), a desktop (3389, password) and a
// web port (8080, no program).
const std::string map_list =
    "map:\r\n11,deva,22,1,office,1\r\n12,deva,3389,2,office,1\r\n13,deva,8080,1,office,1";

class StartMapping : public test::MappingFixture {
protected:
    int local_port_of(int map_index)
    {
        QTreeWidgetItem* item = select(map_index);
        return item ? item->text(2).toInt() : -1;
    }
    Tunvex::ServiceLoginInfo* login(int port)
    {
        for (auto& l : data_.servicelogininfolist)
            if (l.deviceid == "deva" && l.port == port)
                return &l;
        return nullptr;
    }
    bool in_range(int port) const { return port >= range_start_ && port < range_start_ + 20; }
};

TEST_F(StartMapping, RefusedWhileDisconnected)
{
    test::box_answerer box(QMessageBox::Ok);
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    ASSERT_TRUE(box.answered());
    EXPECT_EQ(box.title(), "Tunvex");
    EXPECT_EQ(box.text(), "已与服务器断开！！！");
    EXPECT_TRUE(page_->mappings().handed_out_ports.empty());
}

TEST_F(StartMapping, DirectPathMapsRemembersAndOpensTheProgram)
{
    auto putty = add_type(22, "SSH", "putty", "-ssh 127.0.0.1 -P %port", false);
    connect(map_list);
    select(11);
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);

    const int port = local_port_of(11);
    ASSERT_TRUE(in_range(port)) << port;
    EXPECT_EQ(page_->mappings().handed_out_ports, std::vector<std::int32_t>{port});
    EXPECT_EQ(page_->mappings().active, (std::vector<ActiveMapping>{{"deva", 22, port, ""}}));
    ASSERT_NE(login(22), nullptr);
    EXPECT_EQ(login(22)->lastmapport, port);
    EXPECT_TRUE(login(22)->savepswd);
    EXPECT_FALSE(login(22)->autologin);

    ASSERT_TRUE(bin_.wait_for_runs("putty", 1));
    EXPECT_EQ(bin_.runs("putty").at(0), (Args{"-ssh", "127.0.0.1", "-P", std::to_string(port)}));
    // The listener is real: a connection becomes an access request to the relay.
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(port, 11); }));
    EXPECT_EQ(connect_and_wait_for_access(port).substr(0, 4), "prc:");

    // A second start on the row that shows the running port only updates it.
    starter_->start_mapping(start_mode::map_only, 11, std::nullopt);
    EXPECT_EQ(page_->mappings().handed_out_ports.size(), 1u);
    EXPECT_EQ(page_->mappings().active.size(), 1u);
    EXPECT_EQ(local_port_of(11), port);
    test::wait_until([] { return false; }, 100ms);
    EXPECT_EQ(bin_.runs("putty").size(), 1u);  // map only opens no program

    // A rebuilt list still shows the mapping.
    page_->refresh_service_list();
    EXPECT_EQ(local_port_of(11), port);
}

TEST_F(StartMapping, FixedPortIsTakenWithoutSearchAndLastPortPreferred)
{
    connect(map_list);
    const int fixed = range_start_ + 50;  // outside the range: no search can give it
    Tunvex::ServiceLoginInfo fixed_login;
    fixed_login.deviceid = "deva";
    fixed_login.port = 8080;
    fixed_login.enablemapport = true;
    fixed_login.destmapport = fixed;
    fixed_login.lastmapport = 7;
    data_.servicelogininfolist.push_back(fixed_login);
    select(13);
    starter_->start_mapping(start_mode::map_only, 13, std::nullopt);
    EXPECT_EQ(local_port_of(13), fixed);
    EXPECT_EQ(login(8080)->lastmapport, 7);  // a fixed port is not remembered
    EXPECT_TRUE(page_->mappings().handed_out_ports.empty());
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(fixed, 13); }));

    // SSH's last port, inside the range, is preferred over the range's start.
    Tunvex::ServiceLoginInfo last;
    last.deviceid = "deva";
    last.port = 22;
    last.lastmapport = range_start_ + 5;
    data_.servicelogininfolist.push_back(last);
    select(11);
    starter_->start_mapping(start_mode::map_only, 11, std::nullopt);
    EXPECT_EQ(local_port_of(11), range_start_ + 5);

    // A last port outside the range is ignored: the search starts at the start
    // (ports reserved as another service's last port are skipped).
    login(22)->lastmapport = range_start_ + 100;
    page_->mappings().handed_out_ports.clear();
    page_->mappings().active.clear();
    page_->refresh_service_list();
    select(11);
    starter_->start_mapping(start_mode::map_only, 11, std::nullopt);
    const int port = local_port_of(11);
    EXPECT_TRUE(in_range(port));
    EXPECT_NE(port, range_start_ + 5) << "the handed-out list was cleared, but the listener still runs";
}

TEST_F(StartMapping, LoginDialogFillsTheCommandLineAndStoresTheLogin)
{
    auto mstsc = add_type(3389, "远程桌面", "rdp-client", "/v:127.0.0.1:%port /u:%user /p:%pswd", true);
    Tunvex::ServiceLoginInfo saved;
    saved.deviceid = "deva";
    saved.port = 3389;
    saved.saveaccesspswd = true;
    saved.accesspswd = "door";
    saved.user = "bob";
    saved.savepswd = true;
    data_.servicelogininfolist.push_back(saved);
    connect(map_list);
    select(12);

    test::modal_action<login_dialog> dialog1([&](login_dialog& d) {
        EXPECT_EQ(d.user_box().text(), "bob");
        EXPECT_TRUE(d.save_box().isChecked());
        EXPECT_FALSE(d.autologin_box().isChecked());
        EXPECT_EQ(d.password_box().echoMode(), QLineEdit::Password);
        d.user_box().setText("alice");
        d.password_box().setText("pa ss\"w");
        d.autologin_box().setChecked(true);
        d.login_button().click();
    });
    starter_->start_mapping(start_mode::open_application, 12, std::nullopt);
    ASSERT_TRUE(dialog1.done());
    const int port = local_port_of(12);
    ASSERT_TRUE(in_range(port));
    ASSERT_TRUE(bin_.wait_for_runs("rdp-client", 1));
    EXPECT_EQ(bin_.runs("rdp-client").at(0),
              (Args{"/v:127.0.0.1:" + std::to_string(port), "/u:alice", "/p:pa ss\"w"}));
    EXPECT_NE(diagnostics_.str().find("exec:" + mstsc + "==/v:127.0.0.1:" + std::to_string(port) +
                                      " /u:alice /p:******\n"),
              std::string::npos)
        << diagnostics_.str();
    EXPECT_EQ(diagnostics_.str().find("pa ss"), std::string::npos);
    EXPECT_EQ(login(3389)->user, "alice");
    EXPECT_EQ(login(3389)->pswd, "pa ss\"w");
    EXPECT_TRUE(login(3389)->autologin);
    EXPECT_EQ(login(3389)->lastmapport, port);
    // The stored access password went with the access request.
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(port, 12); }));
    EXPECT_TRUE(connect_and_wait_for_access(port).ends_with(" 12 door"));

    // Now both are stored: the next start logs in without the dialog.
    test::box_answerer yes(QMessageBox::Yes);
    page_->end_mapping();
    ASSERT_EQ(local_port_of(12), 0);
    test::modal_action<login_dialog> dialog2([](login_dialog& d) { d.cancel_button().click(); });
    starter_->start_mapping(start_mode::open_application, 12, std::nullopt);
    EXPECT_FALSE(dialog2.done());
    ASSERT_TRUE(bin_.wait_for_runs("rdp-client", 2));
    EXPECT_EQ(bin_.runs("rdp-client").at(1).at(1), "/u:alice");
}

TEST_F(StartMapping, CancelledLoginOpensNothingAndUnsavedLoginIsEmptied)
{
    add_type(22, "SSH", "putty", "-l %user -pw %pswd -P %port", true);
    connect(map_list);
    select(11);
    test::modal_action<login_dialog> dialog3([](login_dialog& d) { d.cancel_button().click(); });
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    EXPECT_EQ(local_port_of(11), 0);
    EXPECT_TRUE(page_->mappings().handed_out_ports.empty());
    EXPECT_EQ(login(22), nullptr);

    test::modal_action<login_dialog> dialog4([](login_dialog& d) {
        d.user_box().setText("carol");
        d.password_box().setText("pw");
        d.save_box().setChecked(false);
        d.login_button().click();
    });
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    ASSERT_TRUE(bin_.wait_for_runs("putty", 1));
    EXPECT_EQ(bin_.runs("putty").at(0), (Args{"-l", "carol", "-pw", "pw", "-P", std::to_string(local_port_of(11))}));
    ASSERT_NE(login(22), nullptr);
    EXPECT_EQ(login(22)->user, "");
    EXPECT_EQ(login(22)->pswd, "");
    EXPECT_FALSE(login(22)->savepswd);
}

TEST_F(StartMapping, AccessPasswordAskedCancelledSavedAndForgottenOnRefusal)
{
    connect(map_list);
    select(12);
    test::modal_action<access_password_dialog> dialog5([](access_password_dialog& d) { d.cancel_button().click(); });
    starter_->start_mapping(start_mode::map_only, 12, std::nullopt);
    EXPECT_EQ(local_port_of(12), 0);
    EXPECT_TRUE(page_->mappings().handed_out_ports.empty());

    // A record exists (from a previous mapping): the ticked box keeps the password.
    Tunvex::ServiceLoginInfo rec;
    rec.deviceid = "deva";
    rec.port = 3389;
    data_.servicelogininfolist.push_back(rec);
    test::modal_action<access_password_dialog> dialog6([](access_password_dialog& d) {
        EXPECT_TRUE(d.windowTitle().isEmpty());
        EXPECT_FALSE(d.windowFlags() & Qt::FramelessWindowHint);
        d.password_box().setText("wrong");
        d.save_box().setChecked(true);
        d.ok_button().click();
    });
    starter_->start_mapping(start_mode::map_only, 12, std::nullopt);
    const int port = local_port_of(12);
    ASSERT_TRUE(in_range(port));
    EXPECT_TRUE(login(3389)->saveaccesspswd);
    EXPECT_EQ(login(3389)->accesspswd, "wrong");

    // The sharing side refuses it: the relay reports 96000 for the session.
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(port, 12); }));
    const std::string request = connect_and_wait_for_access(port);
    ASSERT_TRUE(request.ends_with(" 12 wrong")) << request;
    const std::string session = request.substr(4, request.find(' ') - 4);
    relay_.send("err:" + session + " 96000");
    ASSERT_TRUE(test::wait_until([&] { return !login(3389)->saveaccesspswd; }));
    EXPECT_EQ(login(3389)->accesspswd, "");
    EXPECT_NE(diagnostics_.str().find("clear hz\n"), std::string::npos);

    // So the next start asks again.
    test::modal_action<access_password_dialog> dialog7([](access_password_dialog& d) { d.cancel_button().click(); });
    starter_->start_mapping(start_mode::map_only, 12, std::nullopt);
    EXPECT_TRUE(dialog7.done());
}

TEST_F(StartMapping, ExhaustedRangeAndUnboundPort)
{
    add_type(22, "SSH", "putty", "-P %port", false);
    connect(map_list);
    for (int p = range_start_; p < range_start_ + 20; ++p)
        page_->mappings().handed_out_ports.push_back(p);
    select(11);
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    EXPECT_EQ(local_port_of(11), 0);
    EXPECT_TRUE(page_->mappings().active.empty());
    test::wait_until([] { return false; }, 100ms);
    EXPECT_TRUE(bin_.runs("putty").empty());

    // The row shows a port on which no listener runs.
    select(11)->setText(2, QString::number(range_start_ + 60));
    test::box_answerer box(QMessageBox::Ok);
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    ASSERT_TRUE(box.answered());
    EXPECT_EQ(box.text(), "端口未绑定！！！");
    EXPECT_TRUE(bin_.runs("putty").empty());
}

TEST_F(StartMapping, ChosenProgramAndTypelessService)
{
    add_type(22, "SSH", "putty", "-P %port", false);
    auto second = bin_.add("other-ssh").string();
    data_.servicetypelist[0].execinfo.push_back({"other-ssh", second, "--port=%port", 0, false, false});
    connect(map_list);
    select(11);
    starter_->start_mapping(start_mode::chosen_application, 11, chosen_program{0, 1});
    ASSERT_TRUE(bin_.wait_for_runs("other-ssh", 1));
    EXPECT_EQ(bin_.runs("other-ssh").at(0), Args{"--port=" + std::to_string(local_port_of(11))});

    // A service of no type is mapped only; a stale choice opens nothing.
    select(13);
    starter_->start_mapping(start_mode::open_application, 13, std::nullopt);
    const int port = local_port_of(13);
    EXPECT_TRUE(in_range(port));
    // The row shows the running mapping: the next start only updates it.
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(port, 13); }));
    starter_->start_mapping(start_mode::chosen_application, 13, chosen_program{5, 0});
    test::wait_until([] { return false; }, 100ms);
    EXPECT_TRUE(bin_.runs("putty").empty());
}

// The device shares port 3389 of two hosts of its network: two services,
// told apart by the host address wherever a mapping or login is looked up.
TEST_F(StartMapping, TwoHostsOnOnePortAreTwoServices)
{
    connect("map:\r\n21,devb,3389,1,office,1,1,0,pc1,192.168.1.5\r\n22,devb,3389,1,office,1,1,0,pc2,192.168.1.6");
    select(21);
    starter_->start_mapping(start_mode::map_only, 21, std::nullopt);
    const int pc1 = local_port_of(21);
    ASSERT_TRUE(in_range(pc1));
    page_->refresh_service_list();
    EXPECT_EQ(local_port_of(21), pc1);
    EXPECT_EQ(local_port_of(22), 0);

    // pc2 gets a listener of its own.
    select(22);
    starter_->start_mapping(start_mode::map_only, 22, std::nullopt);
    const int pc2 = local_port_of(22);
    ASSERT_TRUE(in_range(pc2));
    EXPECT_NE(pc2, pc1);
    ASSERT_TRUE(test::wait_until([&] { return listener_runs(pc2, 22) && listener_runs(pc1, 21); }));
    page_->refresh_service_list();
    EXPECT_EQ(local_port_of(21), pc1);
    EXPECT_EQ(local_port_of(22), pc2);
    ASSERT_EQ(data_.servicelogininfolist.size(), 2u);
    EXPECT_EQ(data_.servicelogininfolist[1].hostip, "192.168.1.6");
    EXPECT_EQ(data_.servicelogininfolist[1].lastmapport, pc2);

    // "结束映射" on pc2 ends pc2's mapping only.
    select(22);
    {
        test::box_answerer yes(QMessageBox::Yes);
        page_->end_mapping();
        ASSERT_TRUE(yes.answered());
    }
    EXPECT_TRUE(test::wait_until([&] { return !listener_runs(pc2, 22); }));
    EXPECT_TRUE(listener_runs(pc1, 21));
    EXPECT_EQ(local_port_of(21), pc1);

    // A refused access password is forgotten for that host only.
    for (auto& login : data_.servicelogininfolist) {
        login.saveaccesspswd = true;
        login.accesspswd = "pw-" + login.hostip;
    }
    starter_->forget_access_password(22);
    EXPECT_TRUE(data_.servicelogininfolist[0].saveaccesspswd);
    EXPECT_EQ(data_.servicelogininfolist[0].accesspswd, "pw-192.168.1.5");
    EXPECT_FALSE(data_.servicelogininfolist[1].saveaccesspswd);
    EXPECT_EQ(data_.servicelogininfolist[1].accesspswd, "");
}

// A fixed local port that is no TCP port (from an archive written before the
// dialog checked it) is refused, not cut to another port.
TEST_F(StartMapping, FixedPortOutsideTheTcpRangeIsRefused)
{
    connect(map_list);
    Tunvex::ServiceLoginInfo fixed;
    fixed.deviceid = "deva";
    fixed.port = 8080;
    fixed.enablemapport = true;
    fixed.destmapport = 97786;
    data_.servicelogininfolist.push_back(fixed);
    select(13);
    test::box_answerer box(QMessageBox::Ok);
    starter_->start_mapping(start_mode::map_only, 13, std::nullopt);
    ASSERT_TRUE(box.answered());
    EXPECT_EQ(box.text(), "映射端口无效，请在映射配置中设为1到65535之间的端口！！！");
    EXPECT_EQ(local_port_of(13), 0);
    EXPECT_TRUE(page_->mappings().active.empty());
    test::wait_until([] { return false; }, 100ms);
    EXPECT_EQ(engine_.counters().listeners, 0u);
}

// SSH-like programs take a user name but no password: the login asks for the
// user only, and no password is passed on or kept, even a stored one.
TEST_F(StartMapping, LoginAsksForAPasswordOnlyWhenTheProgramTakesOne)
{
    add_type(22, "SSH", "putty", "-ssh -P %port -l %user 127.0.0.1", true);
    Tunvex::ServiceLoginInfo saved;
    saved.deviceid = "deva";
    saved.port = 22;
    saved.user = "bob";
    saved.pswd = "old secret";
    saved.savepswd = true;
    data_.servicelogininfolist.push_back(saved);
    connect(map_list);
    select(11);
    test::modal_action<login_dialog> dialog([](login_dialog& d) {
        EXPECT_FALSE(d.password_box().isVisible());
        EXPECT_FALSE(d.password_label().isVisible());
        EXPECT_EQ(d.password_box().text(), "");
        EXPECT_TRUE(d.user_box().isVisible());
        EXPECT_TRUE(d.save_box().isChecked());
        d.user_box().setText("carol");
        d.autologin_box().setChecked(true);
        d.login_button().click();
    });
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    ASSERT_TRUE(dialog.done());
    ASSERT_TRUE(bin_.wait_for_runs("putty", 1));
    EXPECT_EQ(bin_.runs("putty").at(0), (Args{"-ssh", "-P", std::to_string(local_port_of(11)), "-l", "carol", "127.0.0.1"}));
    EXPECT_EQ(login(22)->user, "carol");
    EXPECT_EQ(login(22)->pswd, "");
    EXPECT_TRUE(login(22)->autologin);

    // The automatic login that follows passes no password either.
    select(11)->setText(2, "0");
    page_->mappings().handed_out_ports.clear();
    login(22)->pswd = "stale";
    starter_->start_mapping(start_mode::open_application, 11, std::nullopt);
    ASSERT_TRUE(bin_.wait_for_runs("putty", 2));
    EXPECT_EQ(bin_.runs("putty").at(1).at(4), "carol");
    EXPECT_EQ(login(22)->pswd, "");
}

// A new map list that no longer lists the service arrives while the access
// password is asked: nothing is mapped for a service that is gone.
TEST_F(StartMapping, ServiceGoneWhileTheAccessPasswordIsAsked)
{
    connect(map_list);
    select(12);
    test::modal_action<access_password_dialog> dialog([this](access_password_dialog& d) {
        relay_.set_map_list("map:\r\n11,deva,22,1,office,1\r\n13,deva,8080,1,office,1");
        page_->request_map_list();
        EXPECT_TRUE(test::wait_until([&] { return page_->rows().size() == 2; }));
        d.password_box().setText("door");
        d.ok_button().click();
    });
    starter_->start_mapping(start_mode::map_only, 12, std::nullopt);
    ASSERT_TRUE(dialog.done());
    EXPECT_TRUE(page_->mappings().handed_out_ports.empty());
    EXPECT_TRUE(page_->mappings().active.empty());
    test::wait_until([] { return false; }, 100ms);
    EXPECT_EQ(engine_.counters().listeners, 0u);
}

// Probing a wide range where every port is taken by someone else: each probe
// is a real bind that fails, and the whole search stays well under a second.
TEST_F(StartMapping, WideRangeProbeIsFast)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const int width = static_cast<int>(std::min<rlim_t>(3000, limit.rlim_cur > 300 ? limit.rlim_cur - 300 : 0));
    if (width < 1000)
        GTEST_SKIP() << "too few file descriptors to hold a wide range";
    // Below the blocks the other mapping tests take (20000 and up): holding
    // thousands of ports must not take theirs while they run in parallel.
    const int start = 12000;
    data_.fwdata.mapstartport = start;
    data_.fwdata.mapendport = start + width;
    connect(map_list);

    std::vector<int> taken;
    for (int port = start; port < start + width - 1; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            taken.push_back(fd);
        else
            ::close(fd);  // busy already, which serves as well
    }
    const auto started = std::chrono::steady_clock::now();
    const int port = starter_->choose_local_port(11, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    for (int fd : taken)
        ::close(fd);
    std::cout << "probed " << width << " ports in "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
    EXPECT_EQ(port, start + width - 1);
    EXPECT_LT(took, 1s);

    // A range handed out almost entirely: no port is probed twice.
    auto& handed = page_->mappings().handed_out_ports;
    handed.clear();
    for (int p = start; p < start + width - 1; ++p)
        handed.push_back(p);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(starter_->choose_local_port(11, start), start + width - 1);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
}

}  // namespace
}  // namespace tunvex
