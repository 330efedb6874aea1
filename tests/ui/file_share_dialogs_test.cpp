// The file share dialogs on real widgets over the real share on a temp
// folder: start and stop, a failed start, refusals while the share runs, the
// fields written back to the client record, and pictures of both dialogs.
#include "tests/apps/modal_helper.hpp"
#include "tests/platform/fake_program.hpp"
#include "ui/apps/desktop_platform.hpp"
#include "ui/fileshare/file_share_dialog.hpp"
#include "ui/fileshare/share_advanced_dialog.hpp"
#include "ui/frame/formatted_text.hpp"
#include "widget_helpers.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunvex {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

class temp_folder {
public:
    temp_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tunvex-share-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~temp_folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A port the system just handed out, free again.
int ephemeral_port()
{
    boost::asio::io_context ioc;
    tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// One GET on the loopback port; the status, or 0 when nothing answered.
std::pair<int, std::string> http_get(int port, const std::string& target)
{
    try {
        boost::asio::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        return {response.result_int(), response.body()};
    } catch (const std::exception&) {
        return {0, {}};
    }
}

bool port_bindable(int port)
{
    boost::asio::io_context ioc;
    tcp::acceptor a(ioc);
    boost::system::error_code ec;
    a.open(tcp::v4(), ec);
    a.bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    return !ec;
}

class FileShareDialog : public ::testing::Test {
protected:
    FileShareDialog() : sink(diagnostics), engine(sink), context{data, engine, sink}, share_switch_(share, engine)
    {
        data.fwdata.webdavport = ephemeral_port();
        std::ofstream(folder.path() / "hello.txt") << "hello from the share";
    }
    ~FileShareDialog() override { share.stop_file_share(); }

    std::unique_ptr<file_share_dialog> open_dialog()
    {
        auto d = std::make_unique<file_share_dialog>(nullptr, context, share_switch_, platform);
        d->show();
        return d;
    }
    static QString shown(const char* status) { return QString::fromStdString(formatted_to_rich_text(status)); }
    static std::string status_of(file_share_dialog& d) { return d.status_label().text().toStdString(); }
    static bool shows_running(file_share_dialog& d)
    {
        return d.status_label().text() == shown(file_share_dialog::running_text) && !d.start_button().isVisible() &&
               d.stop_button().isVisible() && d.stop_button().isEnabled() && !d.folder_box().isEnabled();
    }
    static bool shows_stopped(file_share_dialog& d)
    {
        return d.status_label().text() == shown(file_share_dialog::stopped_text) && d.start_button().isVisible() &&
               d.start_button().isEnabled() && !d.stop_button().isVisible() && d.folder_box().isEnabled();
    }
    void start_through(file_share_dialog& d)
    {
        d.folder_box().setText(QString::fromStdString(folder.path().string()));
        d.start_button().click();
        ASSERT_TRUE(test::wait_until([&] { return shows_running(d); }, 20s));
    }

    temp_folder folder;
    Tunvex::ClientData data;
    std::ostringstream diagnostics;
    qt_notification_sink sink;
    Engine engine;
    client_context context;
    fileshare::FileShare share;
    share_switch share_switch_;
    DesktopPlatform platform;
};

// Start serves the typed folder (stored with a final '/'), stop frees the
// port; the dialog follows each step, and the buttons cannot be pressed
// twice while a step is on its way.
TEST_F(FileShareDialog, StartServesTheFolderAndStopFreesThePort)
{
    auto d = open_dialog();
    EXPECT_TRUE(shows_stopped(*d));
    d->folder_box().setText(QString::fromStdString(folder.path().string()));
    d->start_button().click();
    EXPECT_EQ(data.fwdata.webdavfolder, folder.path().string() + "/");
    // The outcome reaches the dialog only as a posted event: nothing has
    // changed on screen yet, and neither button takes a second press.
    EXPECT_EQ(status_of(*d), formatted_to_rich_text(file_share_dialog::stopped_text));
    EXPECT_FALSE(d->start_button().isEnabled());
    EXPECT_FALSE(d->stop_button().isEnabled());
    EXPECT_FALSE(d->folder_box().isEnabled());

    ASSERT_TRUE(test::wait_until([&] { return shows_running(*d); }, 20s));
    EXPECT_EQ(share.port(), data.fwdata.webdavport);
    EXPECT_EQ(http_get(data.fwdata.webdavport, "/hello.txt"), std::make_pair(200, std::string("hello from the share")));

    d->stop_button().click();
    EXPECT_FALSE(d->stop_button().isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return shows_stopped(*d); }, 20s));
    EXPECT_FALSE(share.file_share_running());
    EXPECT_TRUE(port_bindable(data.fwdata.webdavport));
    EXPECT_EQ(http_get(data.fwdata.webdavport, "/hello.txt").first, 0);
}

// A port another program holds: the dialog says why the share did not start
// and shows it stopped.
TEST_F(FileShareDialog, FailedBindIsReportedAndShownStopped)
{
    boost::asio::io_context ioc;
    tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    data.fwdata.webdavport = taken.local_endpoint().port();
    auto d = open_dialog();
    test::box_answerer answer(QMessageBox::Ok);
    d->folder_box().setText(QString::fromStdString(folder.path().string()));
    d->start_button().click();
    ASSERT_TRUE(test::wait_until([&] { return answer.answered(); }, 20s));
    EXPECT_EQ(answer.title(), "Tunvex");
    EXPECT_TRUE(answer.text().startsWith(QString::fromUtf8("文件共享未能启动："))) << answer.text().toStdString();
    EXPECT_GT(answer.text().size(), QString::fromUtf8("文件共享未能启动：").size());
    EXPECT_TRUE(test::wait_until([&] { return shows_stopped(*d); }));
    EXPECT_FALSE(share.file_share_running());
}

// No folder, or one that is not there: nothing serves, and the user is told.
TEST_F(FileShareDialog, EmptyOrMissingFolderStartsNothingAndSaysSo)
{
    const struct {
        std::string typed;
        std::string stored;
        const char* said;
    } cases[] = {
        {"", "", "请先选择要共享的文件夹"},
        {(folder.path() / "gone").string(), (folder.path() / "gone").string() + "/", "文件共享未能启动："},
    };
    for (const auto& c : cases) {
        auto d = open_dialog();
        test::box_answerer answer(QMessageBox::Ok);
        d->folder_box().setText(QString::fromStdString(c.typed));
        d->start_button().click();
        ASSERT_TRUE(test::wait_until([&] { return answer.answered(); }, 20s)) << c.typed;
        EXPECT_TRUE(answer.text().startsWith(QString::fromUtf8(c.said))) << answer.text().toStdString();
        EXPECT_EQ(data.fwdata.webdavfolder, c.stored);
        EXPECT_TRUE(test::wait_until([&] { return shows_stopped(*d); }));
        EXPECT_FALSE(share.file_share_running());
    }
}

// While the share runs, the folder and the settings stay as they are.
TEST_F(FileShareDialog, FolderAndSettingsRefusedWhileRunning)
{
    auto d = open_dialog();
    start_through(*d);
    const auto before = data.fwdata;
    const struct {
        QPushButton* button;
        const char* said;
    } cases[] = {
        {&d->change_button(), "请停止服务后再更改目录！！！"},
        {&d->advanced_button(), "请停止服务后再更改设置！！！"},
    };
    for (const auto& c : cases) {
        test::box_answerer answer(QMessageBox::Ok);
        c.button->click();
        ASSERT_TRUE(answer.answered()) << c.said;
        ASSERT_EQ(answer.seen().size(), 1u);
        EXPECT_EQ(answer.text(), QString::fromUtf8(c.said));
        EXPECT_EQ(answer.title(), "Tunvex");
        EXPECT_EQ(answer.icon(), QMessageBox::Question);
    }
    EXPECT_EQ(data.fwdata.webdavfolder, before.webdavfolder);
    EXPECT_EQ(data.fwdata.webdavport, before.webdavport);
    EXPECT_TRUE(share.file_share_running());
}

// A start on its way counts as running: the settings it was started with
// stay as they are until its outcome is in.
TEST_F(FileShareDialog, SettingsRefusedWhileAStartIsOnItsWay)
{
    auto d = open_dialog();
    d->folder_box().setText(QString::fromStdString(folder.path().string()));
    d->start_button().click();
    ASSERT_TRUE(share_switch_.busy());
    test::box_answerer answer(QMessageBox::Ok);
    d->advanced_button().click();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.text().toStdString(), "请停止服务后再更改设置！！！");
    EXPECT_TRUE(test::wait_until([&] { return shows_running(*d); }, 20s));
}

// The dialog opens on the stored folder; "浏览文件夹" hands the stored folder
// (not the box's text) to xdg-open, or the home folder when none is stored.
TEST_F(FileShareDialog, BrowseOpensTheStoredFolder)
{
    test::FakeBin bin;
    bin.add("xdg-open");
    data.fwdata.webdavfolder = "/srv/共享 文件/";
    auto d = open_dialog();
    EXPECT_EQ(d->folder_box().text().toStdString(), "/srv/共享 文件/");
    d->folder_box().setText("/somewhere/else");
    d->browse_button().click();
    ASSERT_TRUE(bin.wait_for_runs("xdg-open", 1, 20s));
    data.fwdata.webdavfolder.clear();
    d->browse_button().click();
    ASSERT_TRUE(bin.wait_for_runs("xdg-open", 2, 20s));
    using args = std::vector<std::string>;
    EXPECT_EQ(bin.runs("xdg-open"), (std::vector<args>{{"/srv/共享 文件/"}, {QDir::homePath().toStdString()}}));
}

// "更改文件夹": a picked folder is shown and stored with its final '/';
// cancelling the picker changes nothing.
TEST_F(FileShareDialog, ChangeFolderStoresThePickedFolder)
{
    data.fwdata.webdavfolder = "/before/";
    auto d = open_dialog();
    {
        test::modal_action<QFileDialog> cancel([](QFileDialog& picker) { picker.reject(); });
        d->change_button().click();
        ASSERT_TRUE(cancel.done());
    }
    EXPECT_EQ(data.fwdata.webdavfolder, "/before/");
    EXPECT_EQ(d->folder_box().text(), "/before/");

    const std::string picked = folder.path().string();
    test::modal_action<QFileDialog> pick([&](QFileDialog& picker) {
        // Typed as a user would: selecting in the folder view races with
        // the view's file system model, which loads on a thread of its own.
        auto* name = picker.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(picked));
        static_cast<QDialog&>(picker).accept();
    });
    d->change_button().click();
    ASSERT_TRUE(pick.done());
    EXPECT_EQ(data.fwdata.webdavfolder, picked + "/");
    EXPECT_EQ(d->folder_box().text().toStdString(), picked + "/");
}

// "高级设置" opens the advanced dialog over the file share dialog.
TEST_F(FileShareDialog, AdvancedButtonOpensTheAdvancedDialog)
{
    auto d = open_dialog();
    QString title;
    test::modal_action<share_advanced_dialog> look([&](share_advanced_dialog& advanced) {
        title = advanced.windowTitle();
        advanced.port_box().setText("8700");
        advanced.ok_button().click();
    });
    d->advanced_button().click();
    ASSERT_TRUE(look.done());
    EXPECT_EQ(data.fwdata.webdavport, 8700);
}

class AdvancedDialog : public ::testing::Test {
protected:
    AdvancedDialog()
    {
        record.enableaddwebdav = true;
        record.enablewebdav = false;
        record.enablewebdavwrite = true;
        record.enablewebdavdel = false;
        record.webdavport = 8600;
        record.maxallowwebdavwrite = 500;
    }
    tunvexservice::ForwardInfo record;
};

TEST_F(AdvancedDialog, OpensOnTheRecordAndOkStoresEveryField)
{
    share_advanced_dialog d(nullptr, record);
    d.show();
    EXPECT_TRUE(d.announce_port_box().isChecked());
    EXPECT_FALSE(d.start_at_launch_box().isChecked());
    EXPECT_TRUE(d.write_box().isChecked());
    EXPECT_FALSE(d.delete_box().isChecked());
    EXPECT_EQ(d.port_box().text(), "8600");
    EXPECT_EQ(d.limit_box().text(), "500");

    d.announce_port_box().click();
    d.start_at_launch_box().click();
    d.write_box().click();
    d.delete_box().click();
    d.port_box().setText(" +8601abc");
    d.limit_box().setText("2048");
    d.ok_button().click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(record.enableaddwebdav);
    EXPECT_TRUE(record.enablewebdav);
    EXPECT_FALSE(record.enablewebdavwrite);
    EXPECT_TRUE(record.enablewebdavdel);
    EXPECT_EQ(record.webdavport, 8601);
    EXPECT_EQ(record.maxallowwebdavwrite, 2048);
}

TEST_F(AdvancedDialog, CancelStoresNothing)
{
    const auto before = record;
    share_advanced_dialog d(nullptr, record);
    d.show();
    d.announce_port_box().click();
    d.port_box().setText("9000");
    d.cancel_button().click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(record.enableaddwebdav, before.enableaddwebdav);
    EXPECT_EQ(record.webdavport, before.webdavport);
}

// A port the share cannot listen on, or a limit that refuses every upload,
// is not stored: the dialog stays open and its hint says what is wrong.
TEST_F(AdvancedDialog, UnusablePortOrLimitIsRefusedInTheDialog)
{
    const struct {
        const char* port;
        const char* limit;
        bool port_ok;
        bool limit_ok;
    } cases[] = {
        {"abc", "500", false, true},    {"0", "500", false, true},     {"65536", "500", false, true},
        {"-1", "500", false, true},     {"", "500", false, true},      {"8600", "0", true, false},
        {"8600", "-3", true, false},    {"8600", "MB", true, false},   {"8600", "2147483648", true, false},
        {"x", "y", false, false},
    };
    for (const auto& c : cases) {
        share_advanced_dialog d(nullptr, record);
        d.show();
        d.start_at_launch_box().click();
        d.port_box().setText(c.port);
        d.limit_box().setText(c.limit);
        d.ok_button().click();
        EXPECT_TRUE(d.isVisible()) << c.port << ' ' << c.limit;
        EXPECT_EQ(d.port_hint().text(), QString::fromUtf8(c.port_ok ? share_advanced_dialog::port_hint_text
                                                                    : share_advanced_dialog::bad_port_text));
        EXPECT_EQ(d.limit_hint().text(), QString::fromUtf8(c.limit_ok ? share_advanced_dialog::limit_hint_text
                                                                      : share_advanced_dialog::bad_limit_text));
        EXPECT_EQ(record.webdavport, 8600);
        EXPECT_EQ(record.maxallowwebdavwrite, 500);
        EXPECT_FALSE(record.enablewebdav);
    }
    share_advanced_dialog d(nullptr, record);
    d.show();
    d.port_box().setText("65535");
    d.limit_box().setText("1");
    d.ok_button().click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(record.webdavport, 65535);
    EXPECT_EQ(record.maxallowwebdavwrite, 1);
}

TEST_F(FileShareDialog, Pictures)
{
    data.fwdata.webdavfolder = folder.path().string() + "/";
    auto d = open_dialog();
    QImage shot(QString::fromStdString(test::save_screenshot(*d, "file_share_dialog_stopped")));
    EXPECT_EQ(shot.size(), QSize(360, 270));
    start_through(*d);
    shot = QImage(QString::fromStdString(test::save_screenshot(*d, "file_share_dialog_running")));
    EXPECT_EQ(shot.size(), QSize(360, 270));

    share_advanced_dialog advanced(nullptr, data.fwdata);
    advanced.show();
    shot = QImage(QString::fromStdString(test::save_screenshot(advanced, "share_advanced_dialog")));
    EXPECT_EQ(shot.size(), QSize(380, 290));
}

}  // namespace
}  // namespace tunvex
