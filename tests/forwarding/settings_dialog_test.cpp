// The settings dialog against a real relay and real engines: what "确定"
// tells the engine at each level of change, as the relay sees it; the port
// list; the refused typed values; joining and leaving an organization.
#include "settings_fixture.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "protocol/group_record.hpp"
#include "ui/forwarding/port_share_dialog.hpp"

#include <QImage>
#include <QLabel>
#include <QTest>

namespace tunvex::test {
namespace {

// Adds a local public port through "+" and the port share dialog.
void add_port(tab_page_server_option& page, int port)
{
    // The action is set up before "+" is clicked so it is waiting when the share dialog opens;
    // done() afterwards fails the test if the dialog never appeared or was never handled.
    modal_action<port_share_dialog> type([port](port_share_dialog& d) {
        d.port_box().setText(QString::number(port));
        d.ok_button().click();
    });
    page.add_port_button().click();
    EXPECT_TRUE(type.done());
}

// Presses "确定" and returns the message shown, empty when none.
QString confirm(settings_dialog& d)
{
    // The answerer is armed before the click so any message box raised by the checks is answered
    // with Ok; answered() tells "no box at all" apart from a box, so an empty result means confirm
    // showed nothing.
    box_answerer boxes(QMessageBox::Ok);
    d.ok_button().click();
    return boxes.answered() ? boxes.text() : QString();
}

using SettingsDialog = SettingsFixture;

// Each block opens a fresh dialog and makes one kind of change. The relay's login and logout
// counts then show whether the engine reconnected, and the observer's map list shows what reached
// the relay.
TEST_F(SettingsDialog, ConfirmTellsTheRelayOnlyWhatChanged)
{
    // Whole-record copy: confirming with nothing changed must leave every field of data_ as it
    // was.
    const auto before = data_;
    {
        auto d = open_dialog();
        EXPECT_EQ(d->page().pending_change_level(), 0);
        EXPECT_EQ(confirm(*d), "");
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(data_, before);
    }
    {
        // Level 1: stored, nothing for the engine.
        auto d = open_dialog();
        d->page().window_manager_box().setChecked(true);
        EXPECT_EQ(d->page().pending_change_level(), 1);
        EXPECT_EQ(confirm(*d), "");
        EXPECT_TRUE(data_.fwdata.enablewndman);
    }
    {
        // Level 3: a new port goes out with "log:" on the open connection.
        auto d = open_dialog();
        add_port(d->page(), 8001);
        EXPECT_EQ(d->page().pending_change_level(), 3);
        EXPECT_EQ(confirm(*d), "");
    }
    // Checked after the level-3 dialog is gone: the new port reached the relay on the connection
    // opened by the fixture.
    EXPECT_TRUE(observer_sees({shared_port, 8001}));
    EXPECT_EQ(relay_lines("logout"), 0) << relay_.log();
    EXPECT_EQ(relay_lines("login"), 1) << "levels 0, 1 and 3 never reconnect";
    {
        // Level 2 wins over 3: a new name and a removed port restart the engine.
        auto d = open_dialog();
        d->page().device_name_box().setText("office2");
        // Row 0 is the fixture's shared_port and row 1 is the 8001 added above, so this removes
        // 8001.
        d->page().port_list().topLevelItem(1)->setSelected(true);
        // Removing a port first asks with a Yes/No box; Yes lets the removal go ahead.
        box_answerer yes(QMessageBox::Yes);
        d->page().remove_port_button().click();
        EXPECT_EQ(yes.text(), "确认要移除该端口吗？");
        // The name change and the removal together still report 2, not 3.
        EXPECT_EQ(d->page().pending_change_level(), 2);
        EXPECT_EQ(confirm(*d), "");
    }
    // wait_relay_lines fails on an overshoot as well, so exactly one logout and one more login are
    // required.
    EXPECT_TRUE(wait_relay_lines("logout", 1));
    EXPECT_TRUE(wait_relay_lines("login", 2));
    // After the reconnect only the fixture's port is listed, so the removal of 8001 took effect.
    EXPECT_TRUE(observer_sees({shared_port}));
    EXPECT_EQ(data_.fwdata.devicename, "office2");
}

TEST_F(SettingsDialog, ValuesShowAsStoredAndReadBackAsTyped)
{
    data_.fwdata.uploadrate = 0;
    data_.fwdata.downloadrate = 15;
    data_.fwdata.hostport = 0;
    auto d = open_dialog();
    auto& page = d->page();
    EXPECT_EQ(page.upload_box().text(), "0");
    EXPECT_EQ(page.download_box().text(), "1.5");
    // A stored port of 0 is shown as 8109 rather than as 0.
    EXPECT_EQ(page.server_port_box().text(), "8109");
    EXPECT_EQ(page.pending_change_level(), 2) << "the shown 8109 is not the stored 0";
    data_.fwdata.hostport = 8109;
    // The level is computed against the current data_ on each call, so making the record match the
    // box clears the difference without touching the dialog.
    EXPECT_EQ(page.pending_change_level(), 0);
    page.upload_box().setText("2.55");
    // "2.55" is read as 25 tenths: the hundredths digit is dropped rather than rounded up to 26,
    // and an upload change alone counts as level 2.
    EXPECT_EQ(page.apply_settings(), 2);
    EXPECT_EQ(data_.fwdata.uploadrate, 25);

    const QString id = page.device_id_box().text();
    page.generate_button().click();
    const std::string fresh = page.device_id_box().text().toStdString();
    EXPECT_EQ(fresh.size(), 16u);
    // npos means every character of the generated ID is a lowercase letter or a digit.
    EXPECT_EQ(fresh.find_first_not_of("abcdefghijklmnopqrstuvwxyz1234567890"), std::string::npos);
    EXPECT_NE(page.device_id_box().text(), id);
    EXPECT_FALSE(page.window_manager_box().isVisible()) << "placed but never shown";

    // A stored access mode outside the three items shows none and is kept.
    data_.fwdata.accesstype = 5;
    auto other = open_dialog();
    EXPECT_EQ(other->page().access_mode_box().currentIndex(), -1);
    // An access mode that shows no item is not counted as a change, so the stored 5 survives an
    // untouched dialog.
    EXPECT_EQ(other->page().pending_change_level(), 0);
}

TEST_F(SettingsDialog, TypedValuesThatCannotWorkAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(tab_page_server_option&)> type;
        QString message;
    };
    // Turns a pointer to one of the page's box accessors and a UTF-8 text into the action that
    // types that text into that box.
    const auto set = [](QLineEdit& (tab_page_server_option::*box)(), const char* text) {
        return [box, text](tab_page_server_option& p) { (p.*box)().setText(QString::fromUtf8(text)); };
    };
    using P = tab_page_server_option;
    // Each case changes one box and relies on the stored values for the rest; "map range of 9
    // ports" is refused, while 50000 to 50010 further down is accepted.
    const std::vector<Case> cases = {
        {"map range of 9 ports", set(&P::map_end_box, "50009"), "结束端口号太小！！！"},
        {"map end beyond 65535", set(&P::map_end_box, "70000"), "映射范围须为1到65535！！！"},
        {"map start 0", set(&P::map_start_box, "0"), "映射范围须为1到65535！！！"},
        {"server port 0", set(&P::server_port_box, "0"), "服务器端口须为1到65535！！！"},
        {"server port 65536", set(&P::server_port_box, "65536"), "服务器端口须为1到65535！！！"},
        {"server port not a number", set(&P::server_port_box, "web"), "服务器端口须为1到65535！！！"},
        {"ping interval 0", set(&P::ping_box, "0"), "ping间隔须为1到86400秒！！！"},
        {"ping interval negative", set(&P::ping_box, "-5"), "ping间隔须为1到86400秒！！！"},
        {"upload negative", set(&P::upload_box, "-1"), "上传限制须为0或正数！！！"},
        {"upload infinite", set(&P::upload_box, "inf"), "上传限制须为0或正数！！！"},
        {"upload with a decimal comma", set(&P::upload_box, "1,5"), "上传限制须为0或正数！！！"},
        {"download not a number", set(&P::download_box, "nan"), "下载限制须为0或正数！！！"},
        {"device ID with capitals", set(&P::device_id_box, "Office1"), "设备ID须为1到64个小写字母或数字！！！"},
        {"device ID empty", set(&P::device_id_box, ""), "设备ID须为1到64个小写字母或数字！！！"},
        {"device name with a blank", set(&P::device_name_box, "my pc"), "设备名称不能含空格、逗号、&或控制字符！！！"},
        {"device name with a comma", set(&P::device_name_box, "a,b"), "设备名称不能含空格、逗号、&或控制字符！！！"},
        {"device name with &", set(&P::device_name_box, "a&b"), "设备名称不能含空格、逗号、&或控制字符！！！"},
    };
    // Taken once for all cases: every refused confirm must leave the record exactly as it was.
    const auto before = data_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open_dialog();
        c.type(d->page());
        EXPECT_EQ(confirm(*d), c.message);
        // A refused confirm keeps the dialog open so the value can be corrected.
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(data_, before);
    }
    // Lets anything already posted to the engine reach the relay, so a zero logout count shows
    // that nothing was sent, not merely that it had not arrived yet.
    flush_engine();
    EXPECT_EQ(relay_lines("logout"), 0) << "refused before anything reached the engine";

    // The smallest range that is accepted.
    auto d = open_dialog();
    d->page().map_start_box().setText("50000");
    d->page().map_end_box().setText("50010");
    EXPECT_EQ(confirm(*d), "");
    EXPECT_EQ(data_.fwdata.mapendport, 50010);
    // A changed mapping range takes the reconnect path: one logout follows.
    EXPECT_TRUE(wait_relay_lines("logout", 1));
}

// Unticking forwarding is level 3. The observer still lists the device with port 0, the engine's
// share table empties, the record keeps its one port and the engine does not reconnect.
TEST_F(SettingsDialog, UntickingForwardingWithdrawsEveryPort)
{
    auto d = open_dialog();
    d->page().forward_box().setChecked(false);
    EXPECT_EQ(d->page().pending_change_level(), 3);
    EXPECT_EQ(confirm(*d), "");
    EXPECT_TRUE(observer_sees({0})) << "the client is still listed, with no service";
    EXPECT_TRUE(engine_.share_table().empty());
    EXPECT_EQ(data_.fwdata.portlist.size(), 1u) << "the list is kept for later";
    EXPECT_EQ(relay_lines("logout"), 0);
}

TEST_F(SettingsDialog, APortSwitchedOffIsNoLongerServed)
{
    auto d = open_dialog();
    // Tab 1 is the ports tab; the ASSERT stops the test before a click is aimed at a list that is
    // not shown.
    QTest::mouseClick(&d->tab(1), Qt::LeftButton);
    auto& list = d->page().port_list();
    ASSERT_TRUE(list.isVisible());
    auto* row = list.topLevelItem(0);
    row->setSelected(true);
    modal_action<port_share_dialog> switch_off([](port_share_dialog& share) {
        share.disabled_box().setChecked(true);
        share.ok_button().click();
    });
    // A double-click at the centre of the row opens the share dialog for that entry.
    double_click(list.viewport(), list.visualItemRect(row).center());
    ASSERT_TRUE(switch_off.done());
    // Column 2 of the row shows the entry's state after the edit.
    EXPECT_EQ(list.topLevelItem(0)->text(2), "禁用");
    EXPECT_EQ(confirm(*d), "");
    // A disabled entry is withdrawn from the relay like an unticked forwarding box: the device
    // stays listed with port 0.
    EXPECT_TRUE(observer_sees({0}));
    ASSERT_EQ(data_.fwdata.portlist.size(), 1u);
    EXPECT_TRUE(data_.fwdata.portlist[0].disabled) << "the record keeps the entry";
}

TEST_F(SettingsDialog, CloseKeepsPortEditsButTellsTheEngineNothing)
{
    auto d = open_dialog();
    add_port(d->page(), 8002);
    EXPECT_EQ(d->page().port_list().topLevelItem(1)->text(0), "8002");
    // Close rather than "确定": the added port stays in data_, but nothing is posted to the engine.
    d->close_button().click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(data_.fwdata.portlist.size(), 2u);
    // Makes sure anything the dialog might have posted has reached the relay before the observer's
    // list is compared.
    flush_engine();
    EXPECT_EQ(seen_ports(), (std::set<int>{shared_port}));

    // An organization ID the joined record does not hold must be saved first.
    data_.fwdata.groupid = "elsewhere";
    auto unsaved = open_dialog();
    box_answerer boxes(QMessageBox::Ok);
    unsaved->close_button().click();
    EXPECT_EQ(boxes.text(), "请点击确定保存设置！！！");
    EXPECT_TRUE(unsaved->isVisible());
}

// A real organization at the relay, made by the observer, and the join
// hook as the join dialog does it: "gpa:" and the record it brings back.
class SettingsOrganization : public SettingsFixture {
protected:
    // The observer creates the organization at the relay with "gpc:". The hooks replace the join
    // dialog with a direct "gpa:" from the client's engine and replace the organization page with
    // a plain label.
    SettingsOrganization()
    {
        Tunvex::GroupInfo org;
        org.id = "testorg1";
        org.name = "总部";
        org.desc = "desc";
        org.maxmember = 10;
        org.pswd = "joinpw";
        org.adminpswd = "admin";
        observer_.engine().post_command(protocol::encode_group_record("gpc:", org));
        // Blocks for up to 10s until the observer has counted one 96001, before any test can try
        // to join.
        EXPECT_TRUE(observer_.sink.wait_count(96001, 1, 10s));
        hooks_.run_join_dialog = [this](QWidget*) {
            // Counts join attempts so tests can tell whether confirm's checks stopped the join
            // before the hook ran.
            ++joins_;
            engine_.post_command("gpa:testorg1");
            // The engine applies "gpa:" on its own thread, so the copy into data_.joingroup waits
            // until the joined group is testorg1; copying earlier would store an empty record.
            EXPECT_TRUE(wait_until([this] { return engine_.joined_group().id == "testorg1"; }, 10s));
            data_.joingroup = engine_.joined_group();
        };
        hooks_.make_group_page = [](QWidget* parent) { return new QLabel("组织页", parent); };
    }

    // Joined through the dialog's "加入".
    void join()
    {
        // Shared setup for the leave tests: join through the dialog and require the single
        // reconnect that joining causes.
        auto d = open_dialog();
        d->page().join_button().click();
        ASSERT_EQ(data_.fwdata.groupid, "testorg1");
        ASSERT_TRUE(wait_relay_lines("logout", 1)) << "the engine signs in again with the organization";
        ASSERT_TRUE(wait_relay_lines("login", 2));
    }

    int joins_ = 0;
};

// Joining swaps the join and exit buttons, fills the group box with ID and name, and reconnects
// the engine. Leaving is refused while a typed change is pending, and No changes nothing. Yes
// clears the organization from data_ and from the engine and causes a second reconnect.
TEST_F(SettingsOrganization, JoinShowsTheOrganizationAndLeaveEndsItAtTheRelay)
{
    {
        auto d = open_dialog();
        auto& page = d->page();
        EXPECT_TRUE(page.join_button().isVisible());
        EXPECT_FALSE(page.exit_button().isVisible());
        page.join_button().click();
        EXPECT_EQ(joins_, 1);
        EXPECT_EQ(data_.fwdata.groupid, "testorg1");
        EXPECT_EQ(page.group_box().text(), "testorg1<总部>");
        EXPECT_FALSE(page.join_button().isVisible());
        EXPECT_TRUE(page.exit_button().isVisible());
        EXPECT_TRUE(wait_relay_lines("logout", 1));
        EXPECT_TRUE(wait_relay_lines("login", 2));
        d->close_button().click();
        // Close is allowed here because the group ID now matches the joined record, unlike the
        // "elsewhere" case above.
        EXPECT_FALSE(d->isVisible()) << "the joined organization is the record's";
    }

    auto d = open_dialog();
    auto& page = d->page();
    EXPECT_EQ(page.group_box().text(), "testorg1<总部>");
    page.device_name_box().setText("changed");
    {
        box_answerer error(QMessageBox::Ok);
        page.exit_button().click();
        ASSERT_TRUE(error.answered());
        EXPECT_EQ(error.title(), "错误！！");
        EXPECT_EQ(error.text(), "请先退出设置!!!");
    }
    // Typing back the fixture's stored name removes the pending change, so the next exit goes on
    // to the Yes/No question.
    page.device_name_box().setText("office");
    {
        box_answerer no(QMessageBox::No);
        page.exit_button().click();
        EXPECT_EQ(no.text(), "确认要退出该组织吗？");
        // Answering No leaves the exit button enabled and the organization in place.
        EXPECT_TRUE(page.exit_button().isEnabled());
    }
    box_answerer yes(QMessageBox::Yes);
    page.exit_button().click();
    // The relay's answer arrives asynchronously, so the cleared group ID is polled for.
    ASSERT_TRUE(wait_until([&] { return data_.fwdata.groupid.empty(); }, 10s));
    EXPECT_TRUE(data_.joingroup.id.empty());
    EXPECT_TRUE(engine_.joined_group().id.empty());
    EXPECT_EQ(page.group_box().text(), "");
    EXPECT_TRUE(page.join_button().isVisible());
    EXPECT_TRUE(page.exit_button().isEnabled());
    EXPECT_TRUE(wait_relay_lines("logout", 2)) << "signed in again without the organization";
}

// Join runs the same checks as "确定" first: a five-port range is refused with the same message, the
// hook is never called and the typed end port is not stored.
TEST_F(SettingsOrganization, JoinPassesTheChecksOfConfirmFirst)
{
    auto d = open_dialog();
    d->page().map_end_box().setText(QString::number(data_.fwdata.mapstartport + 5));
    box_answerer boxes(QMessageBox::Ok);
    d->page().join_button().click();
    EXPECT_EQ(boxes.text(), "结束端口号太小！！！");
    EXPECT_EQ(joins_, 0);
    EXPECT_NE(data_.fwdata.mapendport, data_.fwdata.mapstartport + 5);
}

// The exit is confirmed, then the dialog is destroyed before the reply can arrive; the
// organization must still be cleared, so handling the reply does not depend on the dialog.
TEST_F(SettingsOrganization, AnExitAnsweredAfterTheDialogClosedStillClearsTheOrganization)
{
    join();
    {
        auto d = open_dialog();
        box_answerer yes(QMessageBox::Yes);
        d->page().exit_button().click();
        ASSERT_TRUE(yes.answered());
        // Closed before the event loop could deliver the relay's 96012.
    }
    EXPECT_TRUE(wait_until([&] { return data_.fwdata.groupid.empty(); }, 10s));
    EXPECT_TRUE(data_.joingroup.id.empty());
    EXPECT_TRUE(wait_relay_lines("logout", 2));
}

TEST_F(SettingsOrganization, AnExitTheRelayNeverAnswersGivesUpWithAMessage)
{
    join();
    auto d = open_dialog();
    auto& page = d->page();
    // A short reply deadline, and a stopped relay, so the exit request can only time out.
    context_.reply_deadline = 300ms;
    relay_.stop();
    ASSERT_TRUE(wait_until([&] { return !engine_.connected(); }, 10s));
    // Answers successive boxes in order: Yes to the exit question, then Ok to the timeout message.
    box_answerer boxes({QMessageBox::Yes, QMessageBox::Ok});
    page.exit_button().click();
    // The button is disabled while the request waits for a reply and enabled again once the
    // request gives up.
    EXPECT_FALSE(page.exit_button().isEnabled());
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() == 2; }, 10s));
    EXPECT_EQ(boxes.seen()[1].text, "服务器没有响应，请稍后再试！！！");
    EXPECT_TRUE(page.exit_button().isEnabled());
    // The record keeps its organization because no reply ever arrived.
    EXPECT_EQ(data_.fwdata.groupid, "testorg1") << "nothing confirmed the exit";
}

// Saves one screenshot per tab after a join, with a rate and a second, password-protected network
// port, so each tab has content. Tab 3 shows the organization page in place of the settings page.
TEST_F(SettingsOrganization, Screenshots)
{
    join();
    data_.fwdata.uploadrate = 15;
    tunvexservice::PortShareInfo web;
    web.port = 8080;
    web.access_type = tunvexservice::access_password;
    web.nettype = 1;
    web.hostname = "nas";
    web.hostip = "192.168.1.20";
    data_.fwdata.portlist.push_back(web);
    auto d = open_dialog();
    EXPECT_EQ(d->geometry().size(), settings_dialog::size);
    const char* names[] = {"settings_connection", "settings_ports", "settings_local", "settings_organization"};
    for (int tab = 0; tab < 4; ++tab) {
        d->choose_tab(tab);
        EXPECT_EQ(d->group_page()->isVisible(), tab == 3);
        EXPECT_EQ(d->page().isVisible(), tab != 3);
        // Loading the saved file back as an image checks that a readable picture was written.
        EXPECT_FALSE(QImage(QString::fromStdString(save_screenshot(*d, names[tab]))).isNull());
    }
}

}  // namespace
}  // namespace tunvex::test
