// The mapping configuration and add device dialogs, and pictures of every
// dialog of the mapping start.
#include "tests/apps/mapping_fixture.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/mapping/access_password_dialog.hpp"
#include "ui/mapping/add_device_dialog.hpp"
#include "ui/mapping/login_dialog.hpp"
#include "ui/mapping/mapping_config_dialog.hpp"

namespace tunvex {
namespace {
using namespace std::chrono_literals;

// Types: 远程桌面 by port 3389, SSH by port 22, and a user type 80001 on 8080.
class MappingConfig : public ::testing::Test {
protected:
    // The row is device deva on port 3389, so its own port matches the first type.
    MappingConfig()
    {
        data_.servicetypelist = {{3389, "远程桌面", 0, {}}, {22, "SSH", 0, {}}, {8080, "网页", 80001, {}}};
        row_.device_id = "deva";
        row_.port = 3389;
        row_.hostip = "10.0.0.5";
    }
    // Tests read the first stored record; null means that the dialog stored nothing.
    Tunvex::ServiceLoginInfo* login() { return data_.servicelogininfolist.empty() ? nullptr : &data_.servicelogininfolist[0]; }

    Tunvex::ClientData data_;
    ServiceRow row_;
};

TEST_F(MappingConfig, UnchangedTypeStaysZeroAndNewRecordHasSavepswdOff)
{
    mapping_config_dialog d(nullptr, data_, row_);
    // The three types are followed by one entry for an unknown service.
    EXPECT_EQ(d.service_box().count(), 4);
    EXPECT_EQ(d.service_box().itemText(3), "未知服务");
    // Index 0 stands for the type of the service's own port, which is stored as key 0.
    EXPECT_EQ(d.service_box().currentIndex(), 0);
    EXPECT_EQ(d.current_port_box().text(), "0");
    EXPECT_FALSE(d.current_port_box().isEnabled());
    EXPECT_TRUE(d.port_box().isEnabled());  // without a record it starts enabled
    EXPECT_FALSE(d.fixed_port_box().isChecked());
    // With fixed port unticked, a port text that is not a number is accepted and stored as 0.
    d.port_box().setText("abc");
    d.network_box().setChecked(true);
    d.ok_button().click();
    // The choice was left as it was, so the type counts as unchanged.
    EXPECT_FALSE(d.type_changed());
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(login()->deviceid, "deva");
    EXPECT_EQ(login()->port, 3389);
    EXPECT_EQ(login()->hostip, "10.0.0.5");
    EXPECT_FALSE(login()->savepswd);
    EXPECT_EQ(login()->customservice, 0);
    EXPECT_EQ(login()->destmapport, 0);  // not a number
    EXPECT_TRUE(login()->enablenetaccess);
}

TEST_F(MappingConfig, TypeChoicesGiveTheirKeys)
{
    // Each step opens a new dialog on the same data_, so it updates the record of the step before.
    // The type counts as changed only when the choice differs from what was stored: choosing 3
    // twice gives false the second time.
    const struct {
        int choose;
        std::int32_t key;
        bool changed;
    } steps[] = {
        {3, 65535, true},  // "未知服务"
        {3, 65535, false},
        {2, 80001, true},  // a user type by its own number
        {1, 22, true},     // a built-in type by its port
        {0, 0, true},      // back to the type of the service's own port
    };
    for (const auto& step : steps) {
        mapping_config_dialog d(nullptr, data_, row_);
        d.service_box().setCurrentIndex(step.choose);
        d.ok_button().click();
        EXPECT_EQ(login()->customservice, step.key) << step.choose;
        EXPECT_EQ(d.type_changed(), step.changed) << step.choose;
        // The next opening selects what was stored.
        EXPECT_EQ(mapping_config_dialog(nullptr, data_, row_).service_box().currentIndex(), step.choose);
    }
}

TEST_F(MappingConfig, RecordFillsTheBoxesAndFixedPortTogglesThePortField)
{
    Tunvex::ServiceLoginInfo rec;
    rec.deviceid = "deva";
    rec.port = 3389;
    rec.hostip = "10.0.0.5";
    rec.lastmapport = 50012;
    rec.destmapport = 40000;
    rec.autologin = true;
    data_.servicelogininfolist.push_back(rec);

    mapping_config_dialog d(nullptr, data_, row_);
    d.show();
    EXPECT_EQ(d.current_port_box().text(), "50012");
    EXPECT_EQ(d.port_box().text(), "40000");
    // With a record, the port box follows the fixed-port tick, which starts unticked here.
    EXPECT_FALSE(d.port_box().isEnabled());
    EXPECT_TRUE(d.autologin_box().isChecked());
    d.fixed_port_box().click();
    EXPECT_TRUE(d.port_box().isEnabled());
    d.fixed_port_box().click();
    EXPECT_FALSE(d.port_box().isEnabled());
    d.fixed_port_box().click();
    d.port_box().setText("40001");
    d.autologin_box().setChecked(false);
    // The picture is taken with the edits still pending, before cancel throws them away.
    test::save_screenshot(d, "mapping_config_dialog");
    d.cancel_button().click();
    EXPECT_EQ(login()->destmapport, 40000);  // cancel changes nothing
    EXPECT_FALSE(d.type_changed());
}

// A fixed port is used as typed: one that is not a TCP port is refused in the
// dialog, which stays open and says why; unticked, the box is not checked.
TEST_F(MappingConfig, FixedPortMustBeATcpPort)
{
    mapping_config_dialog d(nullptr, data_, row_);
    d.show();
    d.fixed_port_box().setChecked(true);
    // Zero, a negative number, numbers above 65535 and text are each refused.
    for (const char* typed : {"0", "-1", "65536", "97786", "port"}) {
        d.port_box().setText(typed);
        d.ok_button().click();
        EXPECT_TRUE(d.isVisible()) << typed;
        EXPECT_EQ(d.port_hint().text(), "  端口须为1到65535") << typed;
        EXPECT_EQ(login(), nullptr) << typed;  // nothing stored
    }
    // 65535 is the upper edge and is accepted, so the dialog closes.
    d.port_box().setText("65535");
    d.ok_button().click();
    EXPECT_FALSE(d.isVisible());
    ASSERT_NE(login(), nullptr);
    EXPECT_TRUE(login()->enablemapport);
    EXPECT_EQ(login()->destmapport, 65535);

    mapping_config_dialog unticked(nullptr, data_, row_);
    unticked.show();
    unticked.fixed_port_box().setChecked(false);
    // With fixed port unticked, the same out-of-range text passes, and enablemapport is cleared on
    // the existing record.
    unticked.port_box().setText("97786");
    unticked.ok_button().click();
    EXPECT_FALSE(unticked.isVisible());
    EXPECT_FALSE(login()->enablemapport);
}

class AddDevice : public test::MappingFixture {
protected:
    // Each test starts with the engine connected and one row on the page.
    void SetUp() override { connect("map:\r\n11,deva,22,1,office,1"); }
    bool relay_got(const std::string& text) { return relay_.wait_for(text, false, 5s); }
};

TEST_F(AddDevice, UnknownNumberThenAdded)
{
    add_device_dialog d(page_, context_);
    d.show();
    d.ok_button().click();  // empty: nothing is sent
    EXPECT_FALSE(d.waiting());

    d.number_box().setText("nosuchdevice0001");
    d.ok_button().click();
    EXPECT_TRUE(d.waiting());
    ASSERT_TRUE(relay_got("dvs:nosuchdevice0001"));
    // ope:96015 ends the wait but leaves the dialog open, with nothing added.
    relay_.send("ope:96015");
    ASSERT_TRUE(test::wait_until([&] { return !d.waiting(); }));
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(data_.access_devicelist.empty());

    d.number_box().setText(" abcdefgh12345678");  // sent exactly as typed
    d.ok_button().click();
    ASSERT_TRUE(relay_got("dvs: abcdefgh12345678"));
    relay_.send("ope:96016");  // not an answer of this dialog
    test::wait_until([] { return false; }, 100ms);
    EXPECT_TRUE(d.waiting());
    test::save_screenshot(d, "add_device_dialog");
    // ope:96014 adds the device with status 1 and closes the dialog.
    relay_.send("ope:96014");
    ASSERT_TRUE(test::wait_until([&] { return !d.isVisible(); }));
    EXPECT_TRUE(d.added());
    ASSERT_EQ(data_.access_devicelist.size(), 1u);
    EXPECT_EQ(data_.access_devicelist[0].deviceid, " abcdefgh12345678");
    EXPECT_EQ(data_.access_devicelist[0].status, 1);
}

TEST_F(AddDevice, RefusedClosesWithStatusZeroAndCancelIgnoresLateAnswers)
{
    {
        add_device_dialog d(page_, context_);
        d.show();
        d.number_box().setText("closeddevice0001");
        d.ok_button().click();
        ASSERT_TRUE(relay_got("dvs:closeddevice0001"));
        // ope:96021 closes the dialog and still records the device, with status 0, while added()
        // stays false.
        relay_.send("ope:96021");
        ASSERT_TRUE(test::wait_until([&] { return !d.isVisible(); }));
        EXPECT_FALSE(d.added());
        ASSERT_EQ(data_.access_devicelist.size(), 1u);
        EXPECT_EQ(data_.access_devicelist[0].status, 0);
    }
    // Through the page's hook: cancel while waiting, then a late answer.
    test::modal_action<add_device_dialog> cancel([this](add_device_dialog& d) {
        d.number_box().setText("slowdevice000001");
        d.ok_button().click();
        ASSERT_TRUE(relay_got("dvs:slowdevice000001"));
        d.cancel_button().click();
    });
    // Cancelling makes the hook report that nothing was added.
    EXPECT_FALSE(starter_->page_hooks().add_device());
    EXPECT_TRUE(cancel.done());
    // With no reply receiver left, the late ope:96014 reaches no dialog, and the list stays at one
    // device.
    EXPECT_EQ(sink_.reply_receiver(), nullptr);
    relay_.send("ope:96014");
    test::wait_until([] { return false; }, 200ms);
    EXPECT_EQ(data_.access_devicelist.size(), 1u);
}

TEST(MappingDialogPictures, EveryDialog)
{
    // One empty record, which the access password dialog edits at index 0.
    std::vector<Tunvex::ServiceLoginInfo> logins(1);
    login_dialog login(nullptr, {"alice", "secret", true, false});
    login.show();
    QImage shot(QString::fromStdString(test::save_screenshot(login, "login_dialog")));
    // The login dialog has a fixed size of 280 by 210.
    EXPECT_EQ(shot.size(), QSize(280, 210));
    EXPECT_EQ(login.password_box().displayText(), "******");
    // For a program that takes no password the dialog asks for none.
    login_dialog user_only(nullptr, {"alice", "secret", true, false}, false);
    user_only.show();
    test::save_screenshot(user_only, "login_dialog_user_only");
    EXPECT_FALSE(user_only.password_box().isVisible());
    EXPECT_FALSE(user_only.password_label().isVisible());
    // The password is left empty when the dialog does not ask for one.
    EXPECT_EQ(user_only.choices().pswd, "");

    access_password_dialog access(nullptr, logins, 0);
    access.show();
    shot = QImage(QString::fromStdString(test::save_screenshot(access, "access_password_dialog")));
    // The access password dialog has a fixed size of 360 by 120.
    EXPECT_EQ(shot.size(), QSize(360, 120));
}

}  // namespace
}  // namespace tunvex
