// The organization page and dialogs against a scripted relay, which answers
// only what a test tells it to: checks of typed text, the member list, the
// deadline of a silent relay and the page's two views.
#include "organization_devices.hpp"
#include "tests/ui/scripted_relay.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/organizations/group_dialog.hpp"
#include "ui/organizations/group_info_dialog.hpp"
#include "ui/organizations/join_dialog.hpp"
#include "ui/organizations/manage_existing_dialog.hpp"
#include "ui/organizations/tab_page_group.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tunvex {
namespace {
using namespace std::chrono_literals;

// relay_ is declared before device_, so it is built with its port before device_ connects to it
// and is destroyed after device_.
class OrganizationDialogs : public ::testing::Test {
protected:
    OrganizationDialogs() : device_("dev1", relay_.port(), 0)
    {
        // EXPECT and not ASSERT, since a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(test::wait_until([&] { return device_.engine.connected(); }, 20s));
    }

    // Organization commands the relay has received so far.
    std::vector<std::string> group_commands() const
    {
        // Keeps the relay's order and only lines starting with gp, so tests can compare exact
        // sequences and counts.
        std::vector<std::string> out;
        for (const auto& m : relay_.received())
            if (m.starts_with("gp"))
                out.push_back(m);
        return out;
    }

    // Presses a button that should be refused with a message; returns the message.
    static std::string refusal(QAbstractButton& button)
    {
        // The box is answered with Ok; if none appears within 5 s, the empty string makes the
        // caller's find check fail.
        test::box_answerer box(QMessageBox::Ok);
        button.click();
        test::wait_until([&] { return box.answered(); }, 5s);
        return box.answered() ? box.text().toStdString() : "";
    }

    test::scripted_relay relay_;
    test::org_device device_;
};

TEST_F(OrganizationDialogs, TypedTextThatWouldShiftTheRecordIsRefused)
{
    struct typed {
        const char* what;
        std::function<void(group_dialog&)> change;
        const char* message;  // a part of the message that names the field
    };
    // Each case changes one field of an otherwise valid form; message is a piece of the refusal
    // that names that field, in the dialog's own wording.
    const typed cases[] = {
        {"blank in name", [](group_dialog& d) { d.name_box().setText("two words"); }, "组织名称"},
        {"comma in name", [](group_dialog& d) { d.name_box().setText("a,b"); }, "组织名称"},
        {"ampersand in name", [](group_dialog& d) { d.name_box().setText("a&b"); }, "组织名称"},
        {"tab in name", [](group_dialog& d) { d.name_box().setText("a\tb"); }, "组织名称"},
        {"empty name", [](group_dialog& d) { d.name_box().clear(); }, "组织名称"},
        {"empty join password", [](group_dialog& d) { d.password_box().clear(); }, "加入密码"},
        {"blank in join password", [](group_dialog& d) { d.password_box().setText("pw d"); }, "加入密码"},
        {"empty admin password", [](group_dialog& d) { d.admin_password_box().clear(); }, "管理密码"},
        {"ampersand in admin password", [](group_dialog& d) { d.admin_password_box().setText("a&b"); }, "管理密码"},
        {"upper case ID", [](group_dialog& d) { d.id_box().setText("ABC"); }, "组织ID"},
        {"empty ID", [](group_dialog& d) { d.id_box().clear(); }, "组织ID"},
        {"description over 2000 bytes", [](group_dialog& d) { d.description_box().setPlainText(QString(2001, 'd')); },
         "组织描述"},
    };
    for (const auto& c : cases) {
        // A new dialog for each case. The base values, including a description of exactly 2000
        // bytes, are all accepted, so only the changed field can cause the refusal.
        group_dialog d(&device_.window, device_.context, false);
        d.id_box().setText("abc123");
        d.name_box().setText("team");
        d.description_box().setPlainText(QString(2000, 'd'));
        d.use_password_box().setChecked(true);
        d.password_box().setText("joinpw");
        d.admin_password_box().setText("adminpw");
        c.change(d);
        d.show();
        const std::string message = refusal(d.ok_button());
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // A refused form must not leave the dialog waiting for a relay answer.
        EXPECT_FALSE(d.waiting()) << c.what;
    }
    const auto sent = group_commands();
    // None of the refused cases sent a create command to the relay.
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& m) { return m.starts_with("gpc:"); }));

    // Without the join password flag the password box is not used; the
    // record still gets a word there.
    group_dialog d(&device_.window, device_.context, false);
    d.id_box().setText("abc123");
    d.name_box().setText("组");
    d.description_box().setPlainText("a b");
    d.admin_password_box().setText("adminpw");
    d.show();
    d.ok_button().click();
    // A valid form is sent, and the dialog waits for the answer.
    EXPECT_TRUE(d.waiting());
    // The description goes with its byte count, 3 for "a b", so its blank does not shift the
    // fields after it. 0 is the unset join-password flag, * fills that password's word, and 1000
    // stands where a record's member limit goes (7 in the gpf line of a later test).
    EXPECT_TRUE(relay_.wait_for("gpc:abc123 组 3 a b 0 * 1000 adminpw", false));
}

TEST_F(OrganizationDialogs, LookupsAndClaimsRefuseWhatIsNoIdOrPassword)
{
    // The same ID check guards both the join and the claim dialog: empty, with a blank, upper
    // case, with a comma, and 65 characters long.
    for (const auto& id : std::vector<std::string>{"", "a b", "ABC", "a,b", std::string(65, 'a')}) {
        join_dialog join(&device_.window, device_.context);
        join.show();
        join.id_box().setText(QString::fromStdString(id));
        EXPECT_NE(refusal(join.ok_button()).find("组织ID"), std::string::npos) << id;
        EXPECT_FALSE(join.waiting());

        manage_existing_dialog claim(&device_.window, device_.context);
        claim.show();
        claim.id_box().setText(QString::fromStdString(id));
        // A valid admin password, so only the ID can cause the refusal.
        claim.password_box().setText("adminpw");
        EXPECT_NE(refusal(claim.ok_button()).find("组织ID"), std::string::npos) << id;
    }
    // With a valid ID, only the admin password can cause these refusals.
    for (const char* password : {"", "a b", "a&b"}) {
        manage_existing_dialog claim(&device_.window, device_.context);
        claim.show();
        claim.id_box().setText("abc123");
        claim.password_box().setText(password);
        EXPECT_NE(refusal(claim.ok_button()).find("管理密码"), std::string::npos) << password;
        EXPECT_FALSE(claim.waiting());
    }
    // Neither dialog sent any organization command for any of these inputs.
    EXPECT_TRUE(group_commands().empty());
}

TEST_F(OrganizationDialogs, SilentRelayReleasesTheDialogAndLateAnswersStillCount)
{
    // A short deadline lets each silent case give up after about 300 ms.
    device_.context.reply_deadline = 300ms;
    relay_.send("gps:abc123 研发部 20 two words\nand a line 1 * 5 *");
    // The information dialog needs a found organization, so the relay first sends one. Its
    // description, "two words", a newline and "and a line", is 9 + 1 + 10 = 20 bytes, the count
    // before it.
    ASSERT_TRUE(test::wait_until([&] { return device_.engine.found_group().id == "abc123"; }, 10s));

    struct silent_case {
        const char* what;
        std::function<QDialog*()> open;
        std::function<QAbstractButton&(QDialog&)> button;
        std::vector<std::string> late;  // what the relay finally answers
        std::function<bool()> answered;
    };
    // Declared before cases because the answered checks read it; each reset destroys the previous
    // dialog.
    std::unique_ptr<QDialog> dialog;
    const silent_case cases[] = {
        {"join",
         [&] {
             auto* d = new join_dialog(&device_.window, device_.context);
             d->id_box().setText("abc123");
             return d;
         },
         [](QDialog& d) -> QAbstractButton& { return static_cast<join_dialog&>(d).ok_button(); },
         {"gps:abc123 later 0  0 * 5 *", "ope:96006"},
         [&] { return device_.engine.found_group().name == "later"; }},
        {"information",
         [&] { return new group_info_dialog(&device_.window, device_.context); },
         [](QDialog& d) -> QAbstractButton& { return static_cast<group_info_dialog&>(d).join_button(); },
         {"gpa:abc123 研发部 0  1 * 5 *", "ope:96009"},
         [&] { return device_.data.joingroup.id == "abc123" && !dialog->isVisible(); }},
        {"create",
         [&] {
             auto* d = new group_dialog(&device_.window, device_.context, false);
             d->id_box().setText("org1");
             d->name_box().setText("team");
             d->admin_password_box().setText("adminpw");
             return d;
         },
         [](QDialog& d) -> QAbstractButton& { return static_cast<group_dialog&>(d).ok_button(); },
         {"ope:96001"},
         [&] { return device_.data.ownergroup.id == "org1" && !dialog->isVisible(); }},
        {"manage existing",
         [&] {
             auto* d = new manage_existing_dialog(&device_.window, device_.context);
             d->id_box().setText("org2");
             d->password_box().setText("adminpw");
             return d;
         },
         [](QDialog& d) -> QAbstractButton& { return static_cast<manage_existing_dialog&>(d).ok_button(); },
         {"gpf:org2 claimed 0  0 * 5 *", "ope:96004"},
         [&] { return device_.data.ownergroup.id == "org2" && !dialog->isVisible(); }},
    };
    for (const auto& c : cases) {
        dialog.reset(c.open());
        dialog->show();
        QAbstractButton& button = c.button(*dialog);
        {
            test::box_answerer box(QMessageBox::Ok);
            // The relay stays silent, so the button stays disabled until the deadline; then a box
            // with no_answer_text appears and the button is enabled again.
            button.click();
            EXPECT_FALSE(button.isEnabled()) << c.what;
            EXPECT_TRUE(test::wait_until([&] { return box.answered(); }, 10s)) << c.what;
            EXPECT_TRUE(button.isEnabled()) << c.what << ": enabled again after the deadline";
            if (box.answered()) {
                EXPECT_EQ(box.text().toStdString(), no_answer_text) << c.what;
            }
        }
        // Answers that arrive after the deadline must still change the device's data or close the
        // dialog, as each answered check requires.
        for (const auto& m : c.late)
            relay_.send(m);
        EXPECT_TRUE(test::wait_until(c.answered, 10s)) << c.what;
        // Destroyed here so each case starts without the previous dialog.
        dialog.reset();
    }
}

TEST_F(OrganizationDialogs, MemberRowsMenuActionsAndRefresh)
{
    device_.data.ownergroup = {"org1", "team", "d", true, "*", 9, ""};
    group_dialog d(&device_.window, device_.context, true);
    d.show();
    EXPECT_EQ(d.admin_password_box().text(), "*") << "no admin password in memory: keep the relay's";
    // Managing edits this organization: neither "生成" nor typing makes another ID.
    d.generate_button().click();
    QTest::keyClicks(&d.id_box(), "zz");
    EXPECT_EQ(d.id_box().text(), "org1");
    EXPECT_TRUE(d.refresh_button().isVisible());
    // Opening in manage mode asks for the record by ID (gpn) and for the member rows (gpb:0).
    ASSERT_TRUE(relay_.wait_for("gpn:org1", false));
    ASSERT_TRUE(relay_.wait_for("gpb:0", false));
    d.tabs().setCurrentIndex(1);

    auto rows = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < d.member_list().topLevelItemCount(); ++i) {
            auto* item = d.member_list().topLevelItem(i);
            out.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
        }
        return out;
    };
    const std::vector<std::string> two{"x1|待审核|在线", "y1|已加入|离线"};
    // Rows are separated by CRLF, each an id and two numbers; the numbers become the second and
    // third columns of the two rows in two.
    relay_.send("gpb:x1 1 0\r\ny1 0 1\r\n");
    relay_.send("ope:96008");
    ASSERT_TRUE(test::wait_until([&] { return rows() == two; }, 10s));
    test::save_screenshot(d, "group_dialog_manage_members");

    // The selection, in list order, with a final blank; then the rows again.
    const auto before = group_commands().size();
    d.member_list().topLevelItem(0)->setSelected(true);
    d.member_list().topLevelItem(1)->setSelected(true);
    // The command lists the selected ids in list order, each followed by a blank.
    d.member_menu().actions().at(2)->trigger();  // "禁止"
    EXPECT_TRUE(relay_.wait_for("gpt:2 x1 y1 ", false));
    d.member_list().clearSelection();
    // With nothing selected, the command is still sent, with no ids.
    d.member_menu().actions().at(0)->trigger();  // "允许" with nothing selected
    EXPECT_TRUE(relay_.wait_for("gpt:1 ", false));
    // Each gpt is followed by a new gpb:0 request for the rows, so the four commands come in
    // exactly this order.
    ASSERT_TRUE(test::wait_until([&] { return group_commands().size() >= before + 4; }, 10s));
    const auto all = group_commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.begin() + before + 4),
              (std::vector<std::string>{"gpt:2 x1 y1 ", "gpb:0", "gpt:1 ", "gpb:0"}));

    // "刷新" on the information tab asks for the record, on the member tab for the rows.
    d.tabs().setCurrentIndex(0);
    // On the information tab, refresh asks for the record.
    d.refresh_button().click();
    EXPECT_TRUE(relay_.wait_for("gpf:", false));
    // Rows cut short change nothing (the record after them shows they were handled).
    relay_.send("gpb:x1 1");
    relay_.send("ope:96008");
    // Name renamed, description "a b" of 3 bytes, then 1, *, member limit 7 and *. Once this
    // shows, the short rows before it have been handled.
    relay_.send("gpf:org1 renamed 3 a b 1 * 7 *");
    relay_.send("ope:96003");
    EXPECT_TRUE(test::wait_until([&] { return d.name_box().text() == "renamed"; }, 10s));
    EXPECT_EQ(d.member_limit_box().text(), "7");
    EXPECT_EQ(device_.data.ownergroup.desc, "a b");
    EXPECT_EQ(rows(), two);

    // An answer without rows clears the list.
    d.tabs().setCurrentIndex(1);
    const auto asked = group_commands().size();
    // On the member tab, refresh asks for the rows, so the last command must be gpb:0.
    d.refresh_button().click();
    ASSERT_TRUE(test::wait_until([&] { return group_commands().size() > asked; }, 10s));
    EXPECT_EQ(group_commands().back(), "gpb:0");
    // A row answer with no rows empties the list.
    relay_.send("gpb:");
    relay_.send("ope:96008");
    EXPECT_TRUE(test::wait_until([&] { return rows().empty(); }, 10s));
}

TEST_F(OrganizationDialogs, PageShowsTheOwnedOrganizationOrTheChoice)
{
    device_.window.resize(500, 240);
    tab_page_group page(device_.context, &device_.window);
    page.resize(500, 240);
    device_.window.show();
    // With no owned record, the page offers create and manage-existing but not manage.
    EXPECT_FALSE(page.owns_group());
    EXPECT_TRUE(page.create_button().isVisible());
    EXPECT_TRUE(page.manage_existing_button().isVisible());
    EXPECT_FALSE(page.manage_button().isVisible());
    test::save_screenshot(device_.window, "tab_page_group_none");

    device_.data.ownergroup = {"org1", "team", "about us", false, "*", 9, ""};
    // After the record is set, refreshing switches the page to the owned view, which shows the
    // record's fields.
    page.refresh_group_page();
    EXPECT_TRUE(page.owns_group());
    EXPECT_TRUE(page.manage_button().isVisible());
    EXPECT_TRUE(page.id_box().isVisible());
    EXPECT_FALSE(page.create_button().isVisible());
    EXPECT_EQ(page.description_box().toPlainText(), "about us");
    // Typing into the ID box leaves the record's ID unchanged.
    QTest::keyClicks(&page.id_box(), "zz");
    EXPECT_EQ(page.id_box().text(), "org1") << "the boxes only show the record";

    // "退出组织": forgets the organization here and tells the relay nothing.
    const auto sent = group_commands().size();
    {
        // Answers the leave box with Yes; its title and text are checked exactly.
        test::box_answerer box(QMessageBox::Yes);
        page.leave_button().click();
        ASSERT_TRUE(box.answered());
        EXPECT_EQ(box.title(), "退出操作");
        EXPECT_EQ(box.text(), "确定要退出组织管理?");
    }
    // The owned record's ID is cleared, the choice view returns, and no organization command was
    // sent.
    EXPECT_TRUE(device_.data.ownergroup.id.empty());
    EXPECT_FALSE(page.owns_group());
    EXPECT_TRUE(page.create_button().isVisible());
    EXPECT_FALSE(page.manage_button().isVisible());
    EXPECT_EQ(group_commands().size(), sent);
}

}  // namespace
}  // namespace tunvex
