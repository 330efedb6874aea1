// The applications page, its dialogs, and program icons.
#include "tests/apps/modal_helper.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/apps/application_dialog.hpp"
#include "ui/apps/desktop_platform.hpp"
#include "ui/apps/icon_png.hpp"
#include "ui/apps/install_dialog.hpp"
#include "ui/apps/service_types.hpp"
#include "ui/apps/service_types_dialog.hpp"
#include "ui/apps/tab_page_application.hpp"

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Only the port, name and custom number are set; every other field keeps its default.
Tunvex::ServiceType type(int port, const std::string& name, int custom = 0)
{
    Tunvex::ServiceType t;
    t.defport = port;
    t.name = name;
    t.customservice = custom;
    return t;
}

TEST(ServiceTypes, LookupByKeyAndNextCustomNumber)
{
    const std::vector<Tunvex::ServiceType> types{type(3389, "远程桌面"), type(22, "SSH"), type(22, "自定义", 80000),
                                                 type(0, "零", 80002)};
    // The lookup matches the custom number for custom types and defport for the rest. A miss
    // returns the list size, 4 here. Key 22 finds index 1, not 2, because index 2 is keyed by
    // 80000. Key 0 misses, because "零" is keyed by 80002.
    const struct {
        std::int32_t key;
        int index;
    } cases[] = {{3389, 0}, {22, 1}, {80000, 2}, {80002, 3}, {0, 4}, {65535, 4}, {8080, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(find_service_type(types, c.key), c.index) << c.key;
    // 80000 and 80002 are taken, so the lowest free number from 80000 is 80001. An empty list
    // gives 80000.
    EXPECT_EQ(next_custom_service(types), 80001);
    EXPECT_EQ(next_custom_service({}), 80000);
}

// A page in a private current folder (icons go to ./images/appico/) with
// fake programs, a fake xdg-open and a launcher.
class ApplicationsPage : public ::testing::Test {
protected:
    // xdg-open and putty become fake programs in bin_'s folder. The current folder becomes a
    // private cwd below it, so icon files written to images/appico/ stay inside the test.
    ApplicationsPage()
    {
        bin_.add("xdg-open");
        putty_ = bin_.add("putty").string();
        folder_ = bin_.dir() / "cwd";
        fs::create_directories(folder_);
        // Emplaced only after create_directories, because the folder must exist before it becomes
        // the current one.
        cwd_.emplace(folder_);

        auto ssh = type(22, "SSH");
        ssh.execinfo = {{"putty", putty_, "-P %port", 0, false, true}, {"kitty", "/nonexistent/kitty", "", 0, false, false}};
        auto rdp = type(3389, "远程桌面");
        rdp.execinfo = {{"mstsc", "C:\\Windows\\System32\\mstsc.exe", "/v:127.0.0.1:%port", 0, true, true}};
        data_.servicetypelist = {ssh, rdp, type(80, "网页")};
        // The page reads data_ when it is built, so the service types must be filled in first.
        page_ = std::make_unique<tab_page_application>(data_, platform_, launcher_, nullptr);
        page_->resize(236, 510);
        page_->show();
    }
    ~ApplicationsPage() override
    {
        page_.reset();
    }
    std::vector<std::string> column(int c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < page_->list().topLevelItemCount(); ++i)
            out.push_back(page_->list().topLevelItem(i)->text(c).toStdString());
        return out;
    }
    // A negative row leaves nothing selected.
    void select(int row)
    {
        page_->list().clearSelection();
        if (row >= 0)
            page_->list().topLevelItem(row)->setSelected(true);
    }

    test::FakeBin bin_;
    std::string putty_;
    fs::path folder_;
    std::optional<test::scoped_cwd> cwd_;
    DesktopPlatform platform_;
    Tunvex::ClientData data_;
    std::ostringstream log_;
    // launcher_ is built from platform_, data_ and log_, and members initialise in declaration
    // order, so it must stay declared after them.
    application_launcher launcher_{platform_, data_, log_};
    std::unique_ptr<tab_page_application> page_;
};

TEST_F(ApplicationsPage, ListsProgramsWithStateAndIcons)
{
    EXPECT_EQ(column(0), (Args{"putty", "kitty<未安装>", "mstsc"}));
    EXPECT_EQ(column(1), (Args{"SSH", "SSH", "远程桌面"}));
    // row_map maps each list row to its service index and program index. Row 2, mstsc, is program
    // 0 of service 1.
    ASSERT_EQ(page_->row_map().size(), 3u);
    EXPECT_EQ(page_->row_map()[1].execpath, "/nonexistent/kitty");
    EXPECT_EQ(page_->row_map()[2].service, 1);
    EXPECT_EQ(page_->row_map()[2].application, 0);

    // The existing program got an icon file and the row shows it.
    EXPECT_TRUE(fs::exists("images/appico/putty.png"));
    EXPECT_FALSE(page_->list().topLevelItem(0)->icon(0).isNull());
    EXPECT_FALSE(fs::exists("images/appico/kitty.png"));
    EXPECT_TRUE(page_->list().topLevelItem(1)->icon(0).isNull());
    test::save_screenshot(*page_, "applications_page");
}

TEST_F(ApplicationsPage, MenuActionsOnTheSelection)
{
    // Without exactly one row only the two "add" items act.
    select(-1);
    page_->run_menu_item(tab_page_application::edit_app);
    page_->run_menu_item(tab_page_application::start_app);
    page_->run_menu_item(tab_page_application::delete_app);
    // With no selection, edit, start and delete do nothing, so all three rows remain.
    EXPECT_EQ(page_->list().topLevelItemCount(), 3);

    // Boxes are answered in the order they appear: Ok for the missing program, then No and Yes for
    // the two delete prompts.
    test::box_answerer boxes({QMessageBox::Ok, QMessageBox::No, QMessageBox::Yes});
    select(1);  // kitty, missing
    page_->run_menu_item(tab_page_application::start_app);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, "未检测到应用！！！");

    select(0);  // putty: started with empty parameters, "%port" not filled in
    page_->run_menu_item(tab_page_application::start_app);
    ASSERT_TRUE(bin_.wait_for_runs("putty", 1));
    EXPECT_EQ(bin_.runs("putty").at(0), Args{});
    // open_path hands the program's folder, not the program, to xdg-open.
    page_->run_menu_item(tab_page_application::open_path);
    ASSERT_TRUE(bin_.wait_for_runs("xdg-open", 1));
    EXPECT_EQ(bin_.runs("xdg-open").at(0), Args{bin_.dir().string()});

    select(1);
    page_->run_menu_item(tab_page_application::delete_app);  // answered No
    EXPECT_EQ(data_.servicetypelist[0].execinfo.size(), 2u);
    page_->run_menu_item(tab_page_application::delete_app);  // answered Yes
    ASSERT_EQ(boxes.seen().size(), 3u);
    EXPECT_EQ(boxes.seen()[1].title, "确认操作");
    EXPECT_EQ(boxes.seen()[1].text, "确认要删除应用吗？");
    // Deleting kitty removes it both from SSH's program list and from the page.
    ASSERT_EQ(data_.servicetypelist[0].execinfo.size(), 1u);
    EXPECT_EQ(column(0), (Args{"putty", "mstsc"}));
}

TEST_F(ApplicationsPage, AddApplicationNeedsAServiceAndKeepsOneDefault)
{
    auto tool = bin_.add("sshtool").string();
    test::box_answerer refused(QMessageBox::Ok);
    test::modal_action<application_dialog> fill([&](application_dialog& d) {
        EXPECT_EQ(d.windowTitle(), "添加应用");
        EXPECT_EQ(d.service_box().currentIndex(), -1);
        d.name_box().setText("sshtool");
        d.parameter_box().setText("-p %port");
        d.default_box().setChecked(true);
        // The refusal box is answered by refused, and the dialog stays open for the rest of this
        // function.
        d.ok_button().click();  // no service chosen yet: refused, stays open
        EXPECT_TRUE(d.isVisible());
        test::save_screenshot(d, "application_dialog");
        // A nested modal_action handles the file dialog that the browse button opens.
        test::modal_action<QFileDialog> pick([&](QFileDialog& f) {
            // Typed into the name box: selectFile() leaves that box alone
            // whenever it has the focus, which the window gets at its own pace.
            auto* name = f.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(tool));
            // accept is invoked directly. If the dialog is still visible afterwards, reject()
            // closes it so the modal loop ends either way.
            QMetaObject::invokeMethod(&f, "accept");
            if (f.isVisible())  // never leave the test waiting in the dialog
                f.reject();
        });
        d.browse_button().click();
        EXPECT_EQ(d.path_box().text().toStdString(), tool);
        d.service_box().setCurrentIndex(0);
        d.ok_button().click();
    });
    page_->run_menu_item(tab_page_application::add_application);
    ASSERT_TRUE(fill.done());
    ASSERT_EQ(refused.seen().size(), 1u);
    EXPECT_EQ(refused.text(), "请选择关联的服务！！！");

    // The program joins the chosen service, SSH at index 0, as its third entry. Its default mark
    // clears putty's mark only within that service.
    const auto& apps = data_.servicetypelist[0].execinfo;
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[2].name, "sshtool");
    EXPECT_EQ(apps[2].execpath, tool);
    EXPECT_EQ(apps[2].para, "-p %port");
    EXPECT_EQ(apps[2].image, 0);
    EXPECT_TRUE(apps[2].def);
    EXPECT_FALSE(apps[0].def);  // putty lost its mark
    EXPECT_TRUE(data_.servicetypelist[1].execinfo[0].def);  // other services keep theirs
    // Rows follow service order and then program order, so sshtool sits between kitty and mstsc.
    EXPECT_EQ(column(0), (Args{"putty", "kitty<未安装>", "sshtool", "mstsc"}));
}

// The dialog is prefilled from the selected row. Changing the service box has no effect on an
// existing program.
TEST_F(ApplicationsPage, EditKeepsTheServiceAndCancelChangesNothing)
{
    select(1);
    test::modal_action<application_dialog> edit([](application_dialog& d) {
        EXPECT_EQ(d.windowTitle(), "编辑应用");
        EXPECT_EQ(d.name_box().text(), "kitty");
        EXPECT_EQ(d.service_box().currentIndex(), 0);
        d.name_box().setText("kitty2");
        d.service_box().setCurrentIndex(2);  // ignored for an existing program
        d.login_box().setChecked(true);
        d.default_box().setChecked(true);
        d.ok_button().click();
    });
    page_->run_menu_item(tab_page_application::edit_app);
    ASSERT_TRUE(edit.done());
    const auto& ssh = data_.servicetypelist[0].execinfo;
    EXPECT_EQ(ssh[1].name, "kitty2");
    EXPECT_TRUE(ssh[1].savepswd);
    EXPECT_TRUE(ssh[1].def);
    EXPECT_FALSE(ssh[0].def);
    // 网页, at index 2, stays empty, which shows kitty was not moved to it.
    EXPECT_TRUE(data_.servicetypelist[2].execinfo.empty());

    select(0);
    test::modal_action<application_dialog> cancel([](application_dialog& d) {
        d.name_box().setText("changed");
        d.cancel_button().click();
    });
    page_->run_menu_item(tab_page_application::edit_app);
    ASSERT_TRUE(cancel.done());
    EXPECT_EQ(ssh[0].name, "putty");
}

TEST_F(ApplicationsPage, ServiceTypesDialogAddsNumbersAndDeletesOnlyEmptyTypes)
{
    // Custom numbers 80000 and 80002 are taken in advance, so the added type must receive 80001.
    data_.servicetypelist.push_back(type(8080, "a", 80000));
    data_.servicetypelist.push_back(type(8081, "b", 80002));
    test::box_answerer refused(QMessageBox::Ok);
    test::modal_action<service_types_dialog> edit([&](service_types_dialog& d) {
        ASSERT_EQ(d.list().topLevelItemCount(), 5);
        EXPECT_EQ(d.list().topLevelItem(0)->text(1), "22");
        // A click on one row copies it into the boxes.
        QTreeWidgetItem* web = d.list().topLevelItem(2);
        web->setSelected(true);
        // setSelected does not emit itemClicked, so the signal is emitted by hand to fill the
        // boxes.
        emit d.list().itemClicked(web, 0);
        EXPECT_EQ(d.name_box().text(), "网页");
        EXPECT_EQ(d.port_box().text(), "80");

        d.name_box().setText("数据库");
        d.port_box().setText("5432");
        d.add_button().click();
        ASSERT_EQ(d.list().topLevelItemCount(), 6);
        EXPECT_EQ(d.list().topLevelItem(5)->text(0), "数据库");

        d.list().clearSelection();
        d.list().topLevelItem(0)->setSelected(true);  // SSH has programs
        // SSH still has programs, so the delete is refused with the one box that refused counts
        // below.
        d.delete_button().click();
        EXPECT_EQ(d.list().topLevelItemCount(), 6);
        d.list().clearSelection();
        d.list().topLevelItem(2)->setSelected(true);  // 网页 has none
        d.delete_button().click();
        EXPECT_EQ(d.list().topLevelItemCount(), 5);
        test::save_screenshot(d, "service_types_dialog");
        d.close_button().click();
    });
    page_->run_menu_item(tab_page_application::add_service);
    ASSERT_TRUE(edit.done());
    ASSERT_EQ(refused.seen().size(), 1u);
    EXPECT_EQ(refused.text(), "关联应用非空，删除失败！！！");
    const auto& types = data_.servicetypelist;
    ASSERT_EQ(types.size(), 5u);
    EXPECT_EQ(types[4].name, "数据库");
    EXPECT_EQ(types[4].defport, 5432);
    EXPECT_EQ(types[4].customservice, 80001);
    EXPECT_TRUE(types[4].execinfo.empty());
    // Deleting 网页 shifted "a" down from index 3 to index 2.
    EXPECT_EQ(types[2].name, "a");

    // The rows still point at the right programs after the types moved.
    select(2);
    // RDP stays at index 1 because the deleted type came after it, so the rebuilt rows still map
    // to the same programs.
    EXPECT_EQ(page_->row_map()[2].service, 1);
    EXPECT_EQ(column(1), (Args{"SSH", "SSH", "远程桌面"}));
}

// A 48x48 transparent PNG with a red square is referenced by a desktop entry whose Exec is the
// fake program. XDG_DATA_DIRS points at that entry, and XDG_DATA_HOME points at an empty path so
// no other entries are found.
TEST(ProgramIcons, DesktopEntryIconKeepsItsAlpha)
{
    test::FakeBin bin;
    auto program = bin.add("tunvex-icon-test");
    const fs::path icon = bin.dir() / "entry-icon.png";
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter(&picture).fillRect(12, 12, 24, 24, QColor(200, 30, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(icon.string())));
    fs::create_directories(bin.dir() / "share/applications");
    std::ofstream(bin.dir() / "share/applications/t.desktop")
        << "[Desktop Entry]\nExec=" << program.string() << "\nIcon=" << icon.string() << "\n";
    test::scoped_env dirs("XDG_DATA_DIRS", (bin.dir() / "share").string());
    test::scoped_env home("XDG_DATA_HOME", (bin.dir() / "nothing").string());

    DesktopPlatform platform;
    const fs::path png = bin.dir() / "out.png";
    EXPECT_TRUE(platform.save_program_icon_png(program.string(), png.string()));
    QImage saved(QString::fromStdString(png.string()));
    // The icon is saved at icon_png_size. A corner pixel stays fully transparent and a pixel
    // inside the square stays red.
    ASSERT_EQ(saved.size(), QSize(icon_png_size, icon_png_size));
    EXPECT_TRUE(saved.hasAlphaChannel());
    EXPECT_EQ(qAlpha(saved.pixel(1, 1)), 0);
    EXPECT_EQ(QColor(saved.pixel(16, 16)), QColor(200, 30, 30));

    // No program, no icon; an icon that cannot be written fails.
    EXPECT_FALSE(platform.save_program_icon_png((bin.dir() / "missing").string(), png.string()));
    EXPECT_FALSE(save_icon_png(QIcon(), png.string()));
    // The output folder does not exist, so writing fails even though the icon is found.
    EXPECT_FALSE(platform.save_program_icon_png(program.string(), (bin.dir() / "no/such/dir/x.png").string()));
}

TEST(InstallerPicture, Dialog)
{
    test::FakeBin bin;
    DesktopPlatform platform;
    // pkcon is only a fake program here; the dialog is built and rendered without running the
    // install.
    const system_installer installer{"putty", {bin.add("pkcon").string(), "install", "--noninteractive", "putty"}};
    install_dialog dialog(platform, installer, {1h});
    dialog.show();
    QImage shot(QString::fromStdString(test::save_screenshot(dialog, "install_dialog")));
    // The screenshot fixes the dialog's size at 360x200.
    EXPECT_EQ(shot.size(), QSize(360, 200));
}

}  // namespace
}  // namespace tunvex
