// Organizations as users meet them, against the real relay process: one
// device creates an organization on its page, another finds and joins it,
// the owner admits or refuses it from the member list, and the map lists of
// both engines show who sees whom.
#include "child_process.hpp"
#include "organization_devices.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "protocol/group_commands.hpp"
#include "ui/organizations/group_dialog.hpp"
#include "ui/organizations/group_info_dialog.hpp"
#include "ui/organizations/join_dialog.hpp"
#include "ui/organizations/manage_existing_dialog.hpp"
#include "ui/organizations/tab_page_group.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <unistd.h>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The relay binary and the devices' programs are taken from this build folder, which the build
// defines as TUNVEX_BIN_DIR.
const fs::path bin_dir(TUNVEX_BIN_DIR);

// Each device gets its own fixed local port. see_each_other and see_nobody look for the peer under
// this same number, so a peer only counts as seen when the map list shows that port.
constexpr int owner_port = 22001;
constexpr int member_port = 22002;

class OrganizationFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID and the test name keep parallel runs and successive tests out of each
        // other's folders. Any folder left by an earlier crashed run is removed first.
        folder_ = fs::temp_directory_path() / ("tunvex-orgs-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The relay is asked for port 0, and the port it really uses is read back through
        // relay_port. A 0 from relay_port, or no answer within 10 seconds, fails the test with the
        // relay's output attached.
        relay_ = std::make_unique<test::ChildProcess>(bin_dir / "tunvexserver", std::vector<std::string>{"--port", "0"},
                                                      folder_, folder_ / "relay.log");
        const auto port = test::relay_port(*relay_, 10s).value_or(0);
        ASSERT_NE(port, 0) << relay_->output();
        // Both devices can only be built once the relay port is known. Each one gets the relay
        // port and its own local port.
        owner_ = std::make_unique<test::org_device>("owner01", port, owner_port);
        member_ = std::make_unique<test::org_device>("member01", port, member_port);
        // No test body starts until both engines report connected. They get 20 seconds between
        // them.
        ASSERT_TRUE(test::wait_until([&] { return owner_->engine.connected() && member_->engine.connected(); }, 20s));
    }
    void TearDown() override
    {
        // The devices are released before the relay gets SIGTERM, so they shut down while the
        // relay still runs. The relay then has up to 10 seconds to exit before its folder is
        // deleted.
        owner_.reset();
        member_.reset();
        relay_->signal(SIGTERM);
        relay_->wait(10s);
        fs::remove_all(folder_);
    }

    // "创建新组织" on the owner's page; returns the new organization's ID.
    std::string create_on_page(tab_page_group& page, bool join_password)
    {
        // The action is set up before the click at 76 that opens the dialog, and done() is checked
        // only after that click returns. Any EXPECT inside it reports against the running test.
        test::modal_action<group_dialog> fill([&](group_dialog& d) {
            EXPECT_EQ(d.windowTitle(), "创建组织");
            EXPECT_FALSE(d.refresh_button().isVisible()) << "no refresh while creating";
            // The ID is never typed in. It comes from the generate button, and create_on_page
            // returns it from the owner's stored data at 78.
            d.generate_button().click();
            d.name_box().setText("研发部");
            d.description_box().setPlainText("two words\nand a line");
            // The join password is always typed in, and only the checkbox varies. The tests then
            // check ownergroup.usepswd, true in the first test and false in the second.
            d.use_password_box().setChecked(join_password);
            d.password_box().setText("joinpw");
            d.admin_password_box().setText("adminpw");
            d.member_limit_box().setText("10");
            test::save_screenshot(d, join_password ? "group_dialog_create" : "group_dialog_create_open");
            d.ok_button().click();
            // Right after OK the dialog must report waiting, before the relay has answered.
            EXPECT_TRUE(d.waiting());
        });
        page.create_button().click();
        EXPECT_TRUE(fill.done());
        // The ID is read from what the owner saved, not from the dialog, so it reflects what the
        // creation stored.
        return owner_->data.ownergroup.id;
    }

    // The join dialog, then the information dialog, as "加入" runs them.
    void join_through_dialogs(test::org_device& device, const std::string& id, bool expect_joined)
    {
        // Two actions are queued for the two dialogs that "加入" opens in turn. The join dialog
        // takes the typed ID, and the information dialog then shows what the relay found.
        test::modal_action<join_dialog> search([&](join_dialog& d) {
            d.id_box().setText(QString::fromStdString(id));
            test::save_screenshot(d, "join_dialog");
            d.ok_button().click();
        });
        test::modal_action<group_info_dialog> join([&](group_info_dialog& d) {
            // The information dialog must echo the ID and the name and description that
            // create_on_page set.
            EXPECT_EQ(d.id_box().text().toStdString(), id);
            EXPECT_EQ(d.name_box().text(), "研发部");
            EXPECT_EQ(d.description_box().toPlainText(), "two words\nand a line");
            test::save_screenshot(d, "group_info_dialog");
            d.join_button().click();
            // On a refusal the dialog stays open. The test waits until waiting() clears, checks
            // that joined() is false and closes the dialog itself with reject(). On success
            // nothing closes it here.
            if (!expect_joined) {
                EXPECT_TRUE(test::wait_until([&] { return !d.waiting(); }, 10s)) << "refused: 加入 enabled again";
                EXPECT_FALSE(d.joined());
                d.reject();
            }
        });
        // The join flow is started directly with the device's window and context, not through a
        // page button, so either device can join.
        run_join_dialog(&device.window, device.context);
        EXPECT_TRUE(search.done());
        EXPECT_TRUE(join.done());
    }

    // Opens "管理组织", waits for the member row and applies the menu item.
    void act_on_member(tab_page_group& page, const std::string& device, const QString& status_before,
                       protocol::member_action action, const QString& status_after)
    {
        test::modal_action<group_dialog> manage([&](group_dialog& d) {
            EXPECT_EQ(d.windowTitle(), "管理组织");
            EXPECT_TRUE(d.id_box().isReadOnly());
            EXPECT_FALSE(d.generate_button().isEnabled());
            // The member list sits on tab 1.
            d.tabs().setCurrentIndex(1);
            // row_status finds the row whose column 0 is exactly the device ID and returns its
            // column 1 text. It returns an empty QString while no such row exists, so the waits
            // keep polling until the relay has filled the list.
            auto row_status = [&]() -> QString {
                auto found = d.member_list().findItems(QString::fromStdString(device), Qt::MatchExactly, 0);
                return found.isEmpty() ? QString() : found[0]->text(1);
            };
            EXPECT_TRUE(test::wait_until([&] { return row_status() == status_before; }, 10s)) << row_status().toStdString();
            // Selecting the row is what makes the menu item apply to that member.
            d.member_list().findItems(QString::fromStdString(device), Qt::MatchExactly, 0)[0]->setSelected(true);
            // The action is mapped to a menu position: admit is 0, refuse 1, ban 2 and anything
            // else 3. For example, member_action::refuse triggers the second item.
            const int item = action == protocol::member_action::admit ? 0 : action == protocol::member_action::refuse ? 1
                             : action == protocol::member_action::ban ? 2 : 3;
            d.member_menu().actions().at(item)->trigger();
            EXPECT_TRUE(test::wait_until([&] { return row_status() == status_after; }, 10s)) << row_status().toStdString();
            // Column 2 must still show "在线" after the change.
            EXPECT_EQ(d.member_list().findItems(QString::fromStdString(device), Qt::MatchExactly, 0)[0]->text(2), "在线");
            test::save_screenshot(d, "group_dialog_members");
            // The change has already been applied through the menu, so the dialog is left with
            // cancel.
            d.cancel_button().click();
        });
        page.manage_button().click();
        EXPECT_TRUE(manage.done());
    }

    // The settings page's step after a join: sign in again naming the organization.
    void sign_in_again(test::org_device& device, const std::string& device_id, const std::string& group)
    {
        // logins counts every "login <device_id> " line in the relay's output. Each search
        // restarts one character past the last hit, so two sign-ins of member01 give 2.
        const auto logins = [&] {
            const std::string log = relay_->output();
            const std::string line = "login " + device_id + " ";
            std::size_t n = 0;
            for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++n;
            return n;
        };
        // The count is taken before the restart, so the wait needs a new login line and not the
        // one from SetUp.
        const auto before = logins();
        // The device restarts naming the organization, as the settings page would after a join.
        device.restart_in(group);
        ASSERT_TRUE(test::wait_until([&] { return logins() > before && device.engine.connected(); }, 20s))
            << relay_->output();
    }

    // Both directions must hold: each device lists the other under the peer's ID and local port.
    bool see_each_other() const
    {
        return owner_->sees("member01", member_port) && member_->sees("owner01", owner_port);
    }
    // Neither device may list the other. One direction going away is not enough.
    bool see_nobody() const
    {
        return !owner_->sees("member01", member_port) && !member_->sees("owner01", owner_port);
    }

    fs::path folder_;
    std::unique_ptr<test::ChildProcess> relay_;
    std::unique_ptr<test::org_device> owner_;
    std::unique_ptr<test::org_device> member_;
};

TEST_F(OrganizationFlow, CreateFindJoinWaitAdmitSeeAndLeave)
{
    // A page of the owner's device, sized so that the screenshots are comparable.
    tab_page_group page(owner_->context, &owner_->window);
    page.resize(500, 240);
    owner_->window.show();
    // Before creating anything the page owns no group and offers only the create button.
    EXPECT_FALSE(page.owns_group());
    EXPECT_TRUE(page.create_button().isVisible());

    const std::string id = create_on_page(page, true);
    // The generated ID is expected to be 16 characters long.
    ASSERT_EQ(id.size(), 16u);
    EXPECT_TRUE(page.owns_group());
    EXPECT_TRUE(page.manage_button().isVisible());
    EXPECT_FALSE(page.create_button().isVisible());
    EXPECT_EQ(page.id_box().text().toStdString(), id);
    EXPECT_EQ(page.name_box().text(), "研发部");
    EXPECT_EQ(owner_->data.ownergroup.adminpswd, "adminpw");
    EXPECT_TRUE(owner_->data.ownergroup.usepswd);
    test::save_screenshot(owner_->window, "tab_page_group_owned");

    // Both devices join (the owner too, so that its registration names the
    // organization), then sign in again with it as the settings page does.
    join_through_dialogs(*member_, id, true);
    // The owner joins its own organization too, so that its registration names it.
    join_through_dialogs(*owner_, id, true);
    EXPECT_EQ(member_->data.joingroup.id, id);
    EXPECT_EQ(member_->engine.joined_group().id, id);
    // Each sign-in waits for its own new login line before the next one starts.
    sign_in_again(*member_, "member01", id);
    sign_in_again(*owner_, "owner01", id);

    // With the join password flag the member waits for the owner.
    act_on_member(page, "member01", "待审核", protocol::member_action::admit, "已加入");
    // If the two devices never see each other, both map lists are printed to show who saw whom.
    ASSERT_TRUE(test::wait_until([&] { return see_each_other(); }, 20s))
        << owner_->engine.map_list_text() << "\n" << member_->engine.map_list_text();

    // Leaving ("gpx:") ends it for both.
    member_->engine.post_command(protocol::group_leave(id));
    // The leave command must first clear the member's joined group. Only then is the loss of sight
    // checked on both sides.
    EXPECT_TRUE(test::wait_until([&] { return member_->engine.joined_group().id.empty(); }, 10s));
    EXPECT_TRUE(test::wait_until([&] { return see_nobody(); }, 20s))
        << owner_->engine.map_list_text() << "\n" << member_->engine.map_list_text();
}

TEST_F(OrganizationFlow, OpenOrganizationAdmitsAtOnceAndARefusalStands)
{
    tab_page_group page(owner_->context, &owner_->window);
    page.resize(500, 240);
    // This is an open organization without a join password, so the member is admitted on joining,
    // which is why 218 expects "已加入" beforehand.
    const std::string id = create_on_page(page, false);
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(owner_->data.ownergroup.usepswd);
    join_through_dialogs(*owner_, id, true);
    join_through_dialogs(*member_, id, true);
    sign_in_again(*member_, "member01", id);
    sign_in_again(*owner_, "owner01", id);
    // The devices must see each other without any act_on_member step.
    ASSERT_TRUE(test::wait_until([&] { return see_each_other(); }, 20s)) << "no admission needed";

    // Refusing a member who was already admitted must take away sight on both sides.
    act_on_member(page, "member01", "已加入", protocol::member_action::refuse, "已拒绝");
    ASSERT_TRUE(test::wait_until([&] { return see_nobody(); }, 20s));
    // Joining again does not get round the refusal.
    join_through_dialogs(*member_, id, false);
    // The status before admitting must still read refused, which shows that the second join
    // attempt left it unchanged.
    act_on_member(page, "member01", "已拒绝", protocol::member_action::admit, "已加入");
    EXPECT_TRUE(test::wait_until([&] { return see_each_other(); }, 20s));
}

TEST_F(OrganizationFlow, ManageExistingWaitsForTheRelayAndSaysWhenThePasswordIsWrong)
{
    // The owner creates the organization on its own page. The member's page then claims it with
    // the admin password.
    tab_page_group owner_page(owner_->context, &owner_->window);
    const std::string id = create_on_page(owner_page, true);
    ASSERT_FALSE(id.empty());

    tab_page_group page(member_->context, &member_->window);
    bool wrong_told = false;
    test::modal_action<manage_existing_dialog> claim([&](manage_existing_dialog& d) {
        test::save_screenshot(d, "manage_existing_dialog");
        d.id_box().setText(QString::fromStdString(id));
        d.password_box().setText("wrongpw");
        {
            // box_answerer lives only in this block and answers the message box that the wrong
            // password brings up with Ok.
            test::box_answerer box(QMessageBox::Ok);
            d.ok_button().click();
            EXPECT_TRUE(d.waiting());
            EXPECT_TRUE(test::wait_until([&] { return box.answered(); }, 10s));
            // The result is taken inside the block, while box still exists. It is checked at 252
            // after the dialog has finished.
            wrong_told = box.answered() && box.text().toStdString() == claim_refused_text;
        }
        // The refusal leaves the dialog open and no longer waiting, so the right admin password
        // can be tried again in the same dialog.
        EXPECT_TRUE(d.isVisible()) << "a wrong password keeps the dialog open";
        EXPECT_FALSE(d.waiting());
        d.password_box().setText("adminpw");
        d.ok_button().click();
    });
    page.manage_existing_button().click();
    ASSERT_TRUE(claim.done());
    EXPECT_TRUE(wrong_told);
    // After the claim the member's own data holds the owner's organization, with the name the
    // owner gave it.
    EXPECT_EQ(member_->data.ownergroup.id, id);
    EXPECT_EQ(member_->data.ownergroup.name, "研发部");
    EXPECT_TRUE(page.owns_group());
    EXPECT_EQ(page.id_box().text().toStdString(), id);
}

}  // namespace
}  // namespace tunvex
