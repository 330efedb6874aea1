// "端口设置" and "设备添加" with real widgets: what reaches the port list,
// what is refused with which message, which rows show.
#include "tests/apps/modal_helper.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/forwarding/device_ids_dialog.hpp"
#include "ui/forwarding/port_share_dialog.hpp"
#include "ui/frame/qt_text.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace tunvex {
namespace {

using Share = tunvexservice::PortShareInfo;
using List = std::vector<Share>;

Share local(int port)
{
    // Only the port and public access are set; every other field keeps its default.
    Share s;
    s.port = port;
    s.access_type = tunvexservice::access_public;
    return s;
}

Share network(int port, std::string ip)
{
    auto s = local(port);
    // nettype 1 marks a port on another host, named by hostname and hostip.
    s.nettype = 1;
    s.hostname = "pc";
    s.hostip = std::move(ip);
    return s;
}

// Types an entry into the dialog: port, net type and host IP.
void type_entry(port_share_dialog& d, const std::string& port, int net, const std::string& ip = {})
{
    d.port_box().setText(to_qstring(port));
    // The net type is chosen by index: 0 for this machine and 1 for a network host.
    d.net_box().setCurrentIndex(net);
    d.host_ip_box().setText(to_qstring(ip));
}

// Presses "确定"; returns the message a refusal showed, empty when stored.
QString confirm(port_share_dialog& d)
{
    // Any message box that opens is answered with Ok and its text is kept.
    test::box_answerer boxes(QMessageBox::Ok);
    d.ok_button().click();
    // Once the entry is stored, any box is a failure and is returned with a prefix. A refusal must
    // leave the dialog open, and a refusal without a box returns "no message", so it never matches
    // an empty expectation.
    if (d.stored())
        return boxes.answered() ? "unexpected box: " + boxes.text() : QString();
    EXPECT_TRUE(d.isVisible()) << "a refused entry leaves the dialog open";
    return boxes.answered() ? boxes.text() : QString("no message");
}

TEST(PortShareDialog, NewEntriesAreRefusedOnlyForTheSamePortAndHost)
{
    List list = {local(80)};
    struct Case {
        const char* name;
        std::string port;
        int net;
        std::string ip;
        QString message;
    };
    // The cases run in order on one shared list. A local entry for 80 is a duplicate even with a
    // host IP typed, because a local entry ignores the IP. A network entry for 80 to a host is
    // accepted once, and refused the second time.
    const std::vector<Case> cases = {
        {"local 80 beside local 80", "80", 0, "", "端口号已存在！！！"},
        {"local 80, a host IP typed", "80", 0, "192.168.1.5", "端口号已存在！！！"},
        {"network 80 to 192.168.1.5", "80", 1, "192.168.1.5", ""},
        {"network 80 to 192.168.1.5 again", "80", 1, "192.168.1.5", "端口号已存在！！！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = list.size();
        port_share_dialog d(nullptr, list, std::nullopt);
        d.show();
        type_entry(d, c.port, c.net, c.ip);
        EXPECT_EQ(confirm(d), c.message);
        // The list grows by one only when no message was expected.
        EXPECT_EQ(list.size(), before + (c.message.isEmpty() ? 1 : 0));
    }
    ASSERT_EQ(list.size(), 2u);
    auto expected = network(80, "192.168.1.5");
    // type_entry sets no host name, so the stored entry has an empty one.
    expected.hostname.clear();
    EXPECT_EQ(list[1], expected);
}

TEST(PortShareDialog, EditingOntoAnotherEntrysPortIsRefused)
{
    // The engine serves the first entry of a port and host: a second one
    // made by editing would be a rule that never applies.
    List list = {local(80), local(22)};
    {
        // Index 1 edits the entry for port 22. Moving it onto 80 is refused, and the stored port
        // stays 22.
        port_share_dialog d(nullptr, list, 1);
        d.show();
        d.port_box().setText("80");
        EXPECT_EQ(confirm(d), "端口号已存在！！！");
        EXPECT_EQ(list[1].port, 22);
    }
    // The first dialog is gone by now. Editing the same entry again with its own port unchanged is
    // accepted, because an entry is not compared with itself.
    port_share_dialog d(nullptr, list, 1);
    d.show();
    d.disabled_box().setChecked(true);
    EXPECT_EQ(confirm(d), "") << "the entry itself is no duplicate";
    EXPECT_TRUE(list[1].disabled);
    EXPECT_EQ(list.size(), 2u);
}

TEST(PortShareDialog, APortOfThisMachineStoresNoHostIp)
{
    List list;
    port_share_dialog d(nullptr, list, std::nullopt);
    d.show();
    d.net_box().setCurrentIndex(1);
    d.host_name_box().setText("nas");
    d.host_ip_box().setText("192.168.1.9");
    // Switching back to this machine after typing host details keeps the host name but drops the
    // IP when stored.
    d.net_box().setCurrentIndex(0);  // changed back to "本机端口"
    d.port_box().setText("3389");
    EXPECT_EQ(confirm(d), "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nettype, 0);
    EXPECT_EQ(list[0].hostip, "") << "the engine would forward to this address";
    EXPECT_EQ(list[0].hostname, "nas");
}

TEST(PortShareDialog, EntriesTheEngineCannotServeAreRefusedWithAMessage)
{
    struct Case {
        const char* name;
        std::function<void(port_share_dialog&)> type;
        QString message;
    };
    // Every case starts from a new empty list, so a refusal must leave the list empty. Access
    // index 1 asks for a password and index 2 for a list of device IDs.
    const std::vector<Case> cases = {
        {"port 0", [](auto& d) { d.port_box().setText("0"); }, "端口号须为1到65535！！！"},
        {"port 65536", [](auto& d) { d.port_box().setText("65536"); }, "端口号须为1到65535！！！"},
        {"no port", [](auto& d) { d.port_box().setText("ssh"); }, "端口号须为1到65535！！！"},
        {"network port to a name", [](auto& d) { type_entry(d, "80", 1, "printer"); }, "主机IP须为数字IP地址！！！"},
        {"password access, no password",
         [](auto& d) {
             d.port_box().setText("80");
             d.access_box().setCurrentIndex(1);
         },
         "请输入访问密码！！！"},
        {"password with a blank",
         [](auto& d) {
             d.port_box().setText("80");
             d.access_box().setCurrentIndex(1);
             d.password_box().setText("two words");
         },
         "访问密码不能含空格、逗号、&或控制字符！！！"},
        {"listed IDs, none listed",
         [](auto& d) {
             d.port_box().setText("80");
             d.access_box().setCurrentIndex(2);
         },
         "请添加限定设备！！！"},
        {"listed IDs, a malformed one",
         [](auto& d) {
             d.port_box().setText("80");
             d.access_box().setCurrentIndex(2);
             // The row is added to the tree directly, not through the add dialog, so only the
             // check on confirm can catch the uppercase letter and the '&'.
             new QTreeWidgetItem(&d.device_list(), QStringList{"Device&1"});
         },
         "设备ID须为1到64个小写字母或数字：Device&1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        port_share_dialog d(nullptr, list, std::nullopt);
        d.show();
        c.type(d);
        EXPECT_EQ(confirm(d), c.message);
        EXPECT_TRUE(list.empty());
    }
}

TEST(PortShareDialog, RowsFollowTheAccessAndNetTypes)
{
    List list;
    port_share_dialog d(nullptr, list, std::nullopt);
    d.show();
    auto& p = d.layout_object();
    // Joins the names of the shown rows in a fixed order, so each check compares one string.
    const auto rows = [&] {
        std::string shown;
        for (const char* row : {"netline", "dline", "eline", "fline", "padline"})
            if (p.field_display(row))
                shown += std::string(shown.empty() ? "" : " ") + row;
        return shown;
    };
    EXPECT_EQ(rows(), "padline") << "a new entry: public, this machine";
    d.access_box().setCurrentIndex(1);
    // Password access adds dline. Device list access shows eline and fline and hides both the
    // password row and padline. Network type adds netline to either.
    EXPECT_EQ(rows(), "dline padline");
    EXPECT_TRUE(d.password_box().isVisible());
    d.access_box().setCurrentIndex(2);
    EXPECT_EQ(rows(), "eline fline");
    EXPECT_TRUE(d.device_list().isVisible());
    EXPECT_FALSE(d.password_box().isVisible());
    d.net_box().setCurrentIndex(1);
    EXPECT_EQ(rows(), "netline eline fline");
    d.access_box().setCurrentIndex(0);
    EXPECT_EQ(rows(), "netline padline");
    EXPECT_FALSE(d.device_list().isVisible());
}

TEST(PortShareDialog, AnEntryOpensAsStored)
{
    auto s = network(8080, "10.1.2.3");
    s.access_type = tunvexservice::access_device_list;
    // Empty pieces of the comma list are dropped, so ",a,,b," opens as two rows and is stored back
    // as "a,b".
    s.access_id = ",a,,b,";
    s.access_password = "kept";
    s.disabled = true;
    List list = {s};
    port_share_dialog d(nullptr, list, 0);
    d.show();
    EXPECT_EQ(d.port_box().text(), "8080");
    EXPECT_EQ(d.net_box().currentIndex(), 1);
    EXPECT_EQ(d.host_ip_box().text(), "10.1.2.3");
    EXPECT_EQ(d.access_box().currentIndex(), 2);
    EXPECT_TRUE(d.disabled_box().isChecked());
    ASSERT_EQ(d.device_list().topLevelItemCount(), 2);
    EXPECT_EQ(d.device_list().topLevelItem(0)->text(0), "a");
    EXPECT_EQ(d.device_list().topLevelItem(1)->text(0), "b");
    EXPECT_TRUE(d.layout_object().field_display("netline"));
    EXPECT_TRUE(d.layout_object().field_display("fline"));

    // Stored again as public: the password and list it held stay with it.
    d.access_box().setCurrentIndex(0);
    EXPECT_EQ(confirm(d), "");
    EXPECT_EQ(list[0].access_type, tunvexservice::access_public);
    EXPECT_EQ(list[0].access_id, "a,b");
    EXPECT_EQ(list[0].access_password, "kept");
}

TEST(AllowedDevices, PlusAddsTrimmedLinesAndMinusRemovesTheSelectedAfterOneQuestion)
{
    List list;
    port_share_dialog d(nullptr, list, std::nullopt);
    d.show();
    d.access_box().setCurrentIndex(2);
    auto& rows = d.device_list();
    const auto add = [&](const QString& typed, bool ok) {
        // When the add dialog opens, its text is filled in and OK or cancel is pressed, depending
        // on ok.
        test::modal_action<device_ids_dialog> answer([&](device_ids_dialog& ask) {
            ask.text_box().setPlainText(typed);
            (ok ? ask.ok_button() : ask.cancel_button()).click();
        });
        d.add_device_button().click();
        EXPECT_TRUE(answer.done());
    };

    // Lines are split, CR characters trimmed, and the blank line skipped, which gives three rows.
    add("id1\r\nid2\r\n   \r\nid3\r\n", true);
    ASSERT_EQ(rows.topLevelItemCount(), 3);
    EXPECT_EQ(rows.topLevelItem(2)->text(0), "id3") << "no carriage return left";
    add("id4", false);
    EXPECT_EQ(rows.topLevelItemCount(), 3) << "取消 adds nothing";
    add("id1", true);
    EXPECT_EQ(rows.topLevelItemCount(), 4) << "a repeated ID is listed again";

    {
        // Answering No removes nothing: rows 0 and 2 are removed later out of four, and two rows
        // remain.
        test::box_answerer no(QMessageBox::No);
        d.remove_device_button().click();
        ASSERT_TRUE(no.answered()) << "asked also with nothing selected";
        EXPECT_EQ(no.title(), "确认操作");
        EXPECT_EQ(no.text(), "确认要移除设备ID吗？");
    }
    // Rows 0 (id1) and 2 (id3) are selected. One confirmation removes both, leaving id2 and the
    // second id1.
    rows.topLevelItem(0)->setSelected(true);
    rows.topLevelItem(2)->setSelected(true);
    test::box_answerer yes(QMessageBox::Yes);
    d.remove_device_button().click();
    EXPECT_EQ(yes.seen().size(), 1u);
    ASSERT_EQ(rows.topLevelItemCount(), 2);
    EXPECT_EQ(rows.topLevelItem(0)->text(0), "id2");
    EXPECT_EQ(rows.topLevelItem(1)->text(0), "id1");

    // A port is needed for confirm to store the entry. The IDs are stored in row order, joined by
    // commas.
    d.port_box().setText("22");
    EXPECT_EQ(confirm(d), "");
    EXPECT_EQ(list.at(0).access_id, "id2,id1");
}

TEST(PortShareDialog, Screenshots)
{
    auto s = network(3389, "192.168.1.5");
    s.access_type = tunvexservice::access_device_list;
    s.access_id = "k3v9q0a7m2x5c8b1,a1b2c3d4e5f6g7h8";
    List list = {s};
    port_share_dialog d(nullptr, list, 0);
    d.show();
    // Each dialog opens at its fixed size. A saved screenshot must load as an image.
    EXPECT_EQ(d.geometry().size(), port_share_dialog::size);
    EXPECT_FALSE(QImage(QString::fromStdString(test::save_screenshot(d, "port_share_dialog"))).isNull());

    device_ids_dialog ask(nullptr);
    ask.show();
    ask.text_box().setPlainText("k3v9q0a7m2x5c8b1\na1b2c3d4e5f6g7h8");
    EXPECT_EQ(ask.geometry().size(), device_ids_dialog::size);
    EXPECT_FALSE(QImage(QString::fromStdString(test::save_screenshot(ask, "device_ids_dialog"))).isNull());
}

}  // namespace
}  // namespace tunvex
