// The client's folder share: started at program start when the record asks
// for it, its running state handed to a real engine, which announces the
// WebDAV port to a scripted relay while the share runs, and the services
// page's action that opens the dialog.
#include "tests/apps/modal_helper.hpp"
#include "ui/apps/desktop_platform.hpp"
#include "ui/fileshare/client_file_share.hpp"
#include "ui/fileshare/file_share_dialog.hpp"
#include "scripted_relay.hpp"
#include "widget_helpers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

namespace tunvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int ephemeral_port()
{
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

EngineTimings fast_timings()
{
    EngineTimings t;
    t.run_timer_period = 200ms;
    t.fail_wait = 100ms;
    t.close_timeout = 500ms;
    return t;
}

class ClientFileShare : public ::testing::Test {
protected:
    ClientFileShare() : sink(diagnostics), engine(sink, fast_timings()), context{data, engine, sink}
    {
        std::string pattern = (fs::temp_directory_path() / "tunvex-client-share-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        data.fwdata.webdavfolder = folder.string() + "/";
        data.fwdata.webdavport = ephemeral_port();
        data.fwdata.deviceid = "sharetest";
        data.fwdata.hostip = "127.0.0.1";
        data.fwdata.pinginter = 5;
    }
    ~ClientFileShare() override
    {
        engine.stop();
        if (engine_thread.joinable())
            engine_thread.join();
        fs::remove_all(folder);
    }

    fs::path folder;
    Tunvex::ClientData data;
    std::ostringstream diagnostics;
    qt_notification_sink sink;
    Engine engine;
    client_context context;
    DesktopPlatform platform;
    std::thread engine_thread;
};

// At program start the share starts only when the record asks for it and
// names a folder; a folder that is not there is written to the diagnostics.
TEST_F(ClientFileShare, StartsAtProgramStartWhenSwitchedOn)
{
    const struct {
        bool enabled;
        bool folder_there;
        bool runs;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        data.fwdata.enablewebdav = c.enabled;
        data.fwdata.webdavfolder = c.folder_there ? folder.string() + "/" : (folder / "gone/").string();
        diagnostics.str("");
        client_file_share share(context, platform, diagnostics);
        ASSERT_TRUE(test::wait_until([&] { return !share.switcher().busy(); }, 20s));
        EXPECT_EQ(share.share().file_share_running(), c.runs) << c.enabled << c.folder_there;
        EXPECT_EQ(diagnostics.str().find("file share: ") == 0, c.enabled && !c.folder_there) << diagnostics.str();
    }
}

// The engine learns from the share whether it runs: its registration lists
// the WebDAV port once the share has started, and again without it once the
// share has stopped.
TEST_F(ClientFileShare, EngineAnnouncesTheWebdavPortWhileTheShareRuns)
{
    test::scripted_relay relay;
    data.fwdata.hostport = relay.port();
    data.fwdata.enableaddwebdav = true;
    data.fwdata.enablewebdav = false;
    client_file_share share(context, platform, diagnostics);
    Engine::prepare_record(data.fwdata);
    engine_thread = std::thread([this] { engine.run_engine(&data.fwdata); });

    const std::string announced = std::to_string(data.fwdata.webdavport) + "&1&";
    const auto registrations = [&] {
        std::vector<std::string> logs;
        for (const auto& m : relay.received()) {
            if (m.rfind("log:", 0) == 0)
                logs.push_back(m);
        }
        return logs;
    };
    ASSERT_TRUE(relay.wait_for("log:", true));
    EXPECT_EQ(registrations().at(0).find(announced), std::string::npos) << registrations().at(0);

    ASSERT_TRUE(share.switcher().start(fileshare::share_settings_from(data.fwdata)));
    ASSERT_TRUE(test::wait_until([&] {
        auto logs = registrations();
        return logs.size() >= 2 && logs.back().find(announced) != std::string::npos;
    }, 20s)) << relay.received().back();

    const std::size_t before_stop = registrations().size();
    ASSERT_TRUE(share.switcher().stop());
    ASSERT_TRUE(test::wait_until([&] { return registrations().size() > before_stop; }, 20s));
    EXPECT_EQ(registrations().back().find(announced), std::string::npos) << registrations().back();
}

// "文件共享设置..." opens the file share dialog over the page it was given.
TEST_F(ClientFileShare, SettingsActionOpensTheDialogOverItsOwner)
{
    client_file_share share(context, platform, diagnostics);
    QWidget page;
    page.show();
    QWidget* owner = nullptr;
    test::modal_action<file_share_dialog> close([&](file_share_dialog& d) {
        owner = d.parentWidget();
        d.close_button().click();
    });
    share.settings_action(&page)();
    ASSERT_TRUE(close.done());
    EXPECT_EQ(owner, &page);
}

}  // namespace
}  // namespace tunvex
