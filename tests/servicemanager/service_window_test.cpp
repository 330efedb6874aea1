// The service control window and its settings dialog, offscreen, over a real
// engine and a real tunvexserver that the window starts from a service folder.
#include "engine_harness.hpp"
#include "temp_folder.hpp"
#include "widget_helpers.hpp"
#include "tests/apps/modal_helper.hpp"
#include "tests/platform/fake_program.hpp"

#include "platform/linux_platform.hpp"
#include "relay/sqlite_store.hpp"
#include "ui/frame/qt_notification_sink.hpp"
#include "ui/servicemanager/server_archive.hpp"
#include "ui/servicemanager/server_settings_dialog.hpp"
#include "ui/servicemanager/service_control_window.hpp"
#include "ui/servicemanager/service_manager.hpp"
#include "ui/servicemanager/status_text.hpp"

#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tunvex::servicemanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real platform, remembering the programs it started so that the test
// can end a relay the window left running.
class recording_platform : public LinuxPlatform {
public:
    // Starts the program as the real platform does, then records its pid and arguments under the
    // lock, so started() can be read while programs are still being recorded.
    ProcessId start_program(const std::vector<std::string>& args, ShowState show) override
    {
        const ProcessId pid = LinuxPlatform::start_program(args, show);
        std::lock_guard lock(mutex_);
        started_.push_back({pid, args});
        return pid;
    }
    // Reports every icon save as failed, without writing a file.
    bool save_program_icon_png(const std::string&, const std::string&) override { return false; }
    // Returns a copy taken under the lock, so the caller can iterate it while more programs are
    // recorded.
    std::vector<std::pair<ProcessId, std::vector<std::string>>> started() const
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<ProcessId, std::vector<std::string>>> started_;
};

// Signal 0 sends nothing: kill only reports whether the process exists and may be signalled, so a
// result of 0 means alive.
bool process_alive(ProcessId pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Milliseconds on the steady clock, the time base the monitor's rates are computed from.
// Wall-clock changes cannot make an interval between replies negative.
std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Labels hold rich text, so the text is parsed as HTML and compared as plain text.
std::string plain(const QLabel& label)
{
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText().toStdString();
}

// The words of a text that end in "B/s".
std::vector<std::string> rate_words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // Splits on whitespace, so a rate counts as one word only when the number and its unit are
    // written together, as in 2.0KB/s.
    for (std::string word; in >> word;)
        if (word.ends_with("B/s"))
            out.push_back(word);
    return out;
}

// A service folder holding tunvexserver and a relay.db whose stored port is
// free; the window, its engine (status every second) and the installer as
// the entry of `tunvex runsv` wires them, server.xml in the test's folder.
class ServiceWindow : public ::testing::Test {
protected:
    // The order of these steps matters. The database must hold the port before the relay starts,
    // and the record must carry that port before the monitor and engine take it. The engine thread
    // starts last, once the monitor its handler uses and the window exist.
    ServiceWindow()
    {
        service_folder = dir.path() / "service";
        fs::create_directories(service_folder);
        // A link to the built binary, so the relay the window starts runs from
        // service_folder/tunvexserver, the path the first test checks.
        fs::create_symlink(fs::path(TUNVEX_BIN_DIR) / "tunvexserver", service_folder / "tunvexserver");
        // A port that is free now, so the relay can bind it and the first test's device harness
        // can reach it.
        relay_port = test::free_port();
        {
            // The braces close the store before anything else opens relay.db.
            relay::SqliteStore store((service_folder / "relay.db").string());
            relay::RelaySettings settings;
            settings.port = relay_port;
            store.save_settings(settings);
        }
        places.service_folder = service_folder;
        places.unit_folder = dir.path() / "units";
        places.scope = ServiceScope::user;
        // This path does not exist yet; the registration test creates it to show the installer a
        // running systemd.
        places.systemd_marker = dir.path() / "systemd-running";

        // The archive from the test's folder, with host and port pointed at the local relay. The
        // engine runs on its own copy, engine_record, so its thread never works on the object the
        // window edits.
        record = load_server_archive(dir.path());
        record.hostip = "127.0.0.1";
        record.hostport = relay_port;
        Engine::prepare_record(record);
        engine_record = record;
        monitor = std::make_unique<ServerMonitor>(record.hostport, steady_ms);
        installer = std::make_unique<ServiceInstaller>(platform, places);
        // With status polling on, the engine asks the relay for qry:status, whose replies drive
        // the window's figures.
        engine.set_status_polling(true);
        // Every reply is recorded under the lock before the real handler sees it, so replies_of,
        // called from the test thread, can count answers such as qry:setcfg.
        engine.set_query_handler([this, handle = query_handler(engine, *monitor)](const std::string& message) {
            {
                std::lock_guard lock(replies_mutex);
                replies.push_back(message);
            }
            handle(message);
        });
        // The context refers to record, engine, sink, monitor and installer, so these must outlive
        // the window. Members declared earlier are destroyed later, and the destructor resets the
        // window itself.
        context = std::make_unique<service_manager_context>(
            service_manager_context{record, engine, sink, *monitor, *installer, dir.path()});
        window = std::make_unique<service_control_window>(*context);
        window->show();
        engine_thread = std::thread([this] { engine.run_engine(&engine_record); });
    }

    // Stops and joins the engine first, so no reply reaches the handler during teardown. It then
    // closes the window and sends SIGTERM to any started program still alive, such as a relay that
    // a failing test left running.
    ~ServiceWindow() override
    {
        engine.stop();
        engine_thread.join();
        window.reset();
        // A pid of 0 is skipped, because kill would send the signal to the whole process group,
        // the test executable included.
        for (const auto& [pid, args] : platform.started())
            if (pid != 0 && process_alive(pid))
                ::kill(static_cast<pid_t>(pid), SIGTERM);
    }

    // fast_timings with a one-second run timer, so consecutive status replies, and the rates
    // computed from them, are about a second apart.
    static EngineTimings timings()
    {
        EngineTimings t = test::fast_timings();
        t.run_timer_period = 1s;  // rates come from replies about a second apart
        t.connect_timeout = 10s;
        return t;
    }

    // How many "qry:" replies started with text.
    int replies_of(const std::string& text) const
    {
        std::lock_guard lock(replies_mutex);
        return static_cast<int>(
            std::count_if(replies.begin(), replies.end(), [&](const std::string& r) { return r.starts_with(text); }));
    }

    // The status label's text with its markup removed.
    std::string status_text() const { return plain(window->status_label()); }

    // Start pressed with the relay down: it runs from the service folder and
    // the window shows it running.
    void start_relay()
    {
        // The window must first find the relay down. Only then is Start pressed, and the status
        // text must change to the running one.
        ASSERT_TRUE(test::wait_until([&] { return status_text() == "未运行"; }, 30s)) << status_text();
        ASSERT_TRUE(window->start_button().isEnabled());
        QTest::mouseClick(&window->start_button(), Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return status_text() == "运行中"; }, 30s)) << status_text();
    }

    // Declared first, so it is destroyed last, after every member that may still use files under
    // it.
    test::temp_folder dir;
    fs::path service_folder;
    unsigned short relay_port = 0;
    ServicePlaces places;
    // Declared before installer, which is built with a reference to it.
    recording_platform platform;
    tunvexservice::ForwardInfo record;
    // The engine thread's own copy of record.
    tunvexservice::ForwardInfo engine_record;
    // Notices go to standard error. The engine below is built with this sink, so the sink must be
    // declared before it.
    qt_notification_sink sink{std::cerr};
    Engine engine{sink, timings()};
    std::unique_ptr<ServerMonitor> monitor;
    std::unique_ptr<ServiceInstaller> installer;
    std::unique_ptr<service_manager_context> context;
    std::unique_ptr<service_control_window> window;
    std::thread engine_thread;
    // Guards replies, which the engine's handler fills and replies_of reads.
    mutable std::mutex replies_mutex;
    std::vector<std::string> replies;
};

TEST_F(ServiceWindow, StartsTheRelayFromItsFolderShowsItsStatusAndStopsIt)
{
    start_relay();
    EXPECT_FALSE(window->start_button().isEnabled());
    EXPECT_TRUE(window->stop_button().isEnabled());
    // Exactly one program was started: the relay, by its absolute path in the service folder, with
    // relay.db passed as --db.
    const auto started = platform.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].second, (std::vector<std::string>{(fs::absolute(service_folder) / "tunvexserver").string(),
                                                           "--db",
                                                           (fs::absolute(service_folder) / "relay.db").string()}));

    // The relay counts the window's own connection; the window leaves it out.
    ASSERT_TRUE(test::wait_until([&] { return monitor->tracker().status().current_time != 0; }, 20s));
    // At least one status reply has been read by now, so this 0 is a reported figure, not an empty
    // label.
    EXPECT_EQ(plain(window->online_label()), "0");
    // A second engine joins the relay as another device, which the window must show as 1.
    test::EngineHarness device;
    device.start(test::record_for(relay_port, "otherdevice1"));
    ASSERT_TRUE(test::wait_until([&] { return plain(window->online_label()) == "1"; }, 20s))
        << plain(window->online_label());

    // Status replies every second make the relay's totals grow: both rates
    // show, as the tracker computed them.
    ASSERT_TRUE(test::wait_until(
        [&] {
            // The tracker needs two replies about a second apart before either rate becomes
            // non-zero.
            const auto t = monitor->tracker();
            return t.upload_rate() > 0 && t.download_rate() > 0;
        },
        20s));
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Both words must end in B/s, and neither may be 0B/s, which is what format_rate gives
            // for no traffic.
            const auto rates = rate_words(plain(window->flow_label()));
            return rates.size() == 2 && rates[0] != "0B/s" && rates[1] != "0B/s";
        },
        10s))
        << plain(window->flow_label());
    // The raw text is searched, not plain(), since the icon's file name appears only in the
    // markup.
    EXPECT_NE(window->flow_label().text().indexOf("upload.png"), -1);
    const std::string runtime = plain(window->runtime_label());
    // Below an hour, format_duration gives one of these two unit forms, as 59 and 60 seconds show
    // in its own test.
    EXPECT_TRUE(runtime.ends_with("秒") || runtime.ends_with("分钟")) << runtime;
    test::save_screenshot(*window, "service_control_window");

    // Answers the stop confirmation box with Yes when it appears.
    test::box_answerer yes(QMessageBox::Yes);
    QTest::mouseClick(&window->stop_button(), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return yes.answered(); }, 10s));
    EXPECT_EQ(yes.text().toStdString(), "确认要停止服务吗？");
    // The relay's pid from the platform's record, so the check is that the process itself is gone
    // and not just the label.
    const ProcessId relay_pid = started[0].first;
    ASSERT_TRUE(test::wait_until([&] { return !process_alive(relay_pid); }, 20s)) << "qry:exit did not end the relay";
    // Either of the two texts is accepted once the window leaves state 1.
    ASSERT_TRUE(test::wait_until([&] { return window->display_state() != 1; }, 20s));
    EXPECT_TRUE(status_text() == "已停止" || status_text() == "未运行") << status_text();
    EXPECT_TRUE(window->start_button().isEnabled());
    EXPECT_FALSE(window->stop_button().isEnabled());
}

TEST_F(ServiceWindow, SettingsRoundTripAndThePortChangeTheEngineFollows)
{
    start_relay();
    // The monitor's settings come from status replies, so this waits until one of them has
    // reported the stored port.
    ASSERT_TRUE(test::wait_until([&] { return monitor->settings().port == relay_port; }, 20s));
    // A second free port for the relay to move to.
    const unsigned short new_port = test::free_port();

    // Set inside the dialog callback, which runs while the dialog is modal, and checked after the
    // click returns.
    bool shown_as_stored = false;
    // Runs when the settings dialog opens. It checks that the stored values are shown, such as -1
    // for the device limit and 0.0 for upload, then types new values and presses OK.
    test::modal_action<server_settings_dialog> change([&](server_settings_dialog& d) {
        shown_as_stored = d.port_box().text() == QString::number(relay_port) && d.device_limit_box().text() == "-1" &&
                          d.upload_box().text() == "0.0" && d.ping_box().text() == "5" && !d.visible_box().isChecked();
        test::save_screenshot(d, "server_settings_dialog");
        d.port_box().setText(QString::number(new_port));
        d.upload_box().setText("1.5");
        d.server_download_box().setText("12.25");
        d.device_limit_box().setText("40");
        d.visible_box().setChecked(true);
        QTest::mouseClick(&d.ok_button(), Qt::LeftButton);
    });
    QTest::mouseClick(&window->settings_button(), Qt::LeftButton);  // returns when the relay has answered
    ASSERT_TRUE(change.done());
    EXPECT_TRUE(shown_as_stored);
    EXPECT_EQ(sink.reply_receiver(), window.get()) << "later replies (the stop confirmation) reach the window";
    // The monitor takes the new port from the relay's qry:setcfg answer, as the ServerMonitor test
    // traces with 8109 moving to 9100.
    EXPECT_EQ(monitor->relay_port(), new_port);

    // The relay moves and sends "qry:restart"; the engine reconnects on the
    // new port and the status replies report the relay's stored values.
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Polled until the status replies carry every typed value and the engine has
            // reconnected.
            const auto s = monitor->settings();
            return s.port == new_port && s.device_limit == 40 && s.devices_visible && s.device_upload == 1.5 &&
                   s.server_download == 12.2 && window->display_state() == 1 && engine.connected();
        },
        30s))
        << monitor->settings().port << " " << monitor->settings().server_download;

    // Opened again, the dialog must show the new values, now read from the relay; reject closes it
    // without sending anything.
    bool reopened = false;
    test::modal_action<server_settings_dialog> look([&](server_settings_dialog& d) {
        reopened = d.port_box().text() == QString::number(new_port) && d.upload_box().text() == "1.5" &&
                   d.device_limit_box().text() == "40" && d.visible_box().isChecked();
        d.reject();
    });
    QTest::mouseClick(&window->settings_button(), Qt::LeftButton);
    EXPECT_TRUE(reopened);

    // Closing the window keeps the port for the next start.
    window->close();
    // Both values are read back from the archive written to disk; the device id must survive the
    // rewrite.
    EXPECT_EQ(load_server_archive(dir.path()).hostport, new_port);
    EXPECT_EQ(load_server_archive(dir.path()).deviceid, record.deviceid);
}

TEST_F(ServiceWindow, OutOfRangeValuesAreRefusedInTheDialog)
{
    start_relay();
    ASSERT_TRUE(test::wait_until([&] { return monitor->settings().port == relay_port; }, 20s));
    // Zero, one above the upper bound, and a letter o in place of a zero: each is refused in the
    // dialog before anything is sent.
    for (const char* port : {"0", "65536", "81o9"}) {
        // Each refusal shows a message box, which this answers with OK.
        test::box_answerer ok(QMessageBox::Ok);
        bool still_open = false;
        test::modal_action<server_settings_dialog> type([&](server_settings_dialog& d) {
            d.port_box().setText(port);
            QTest::mouseClick(&d.ok_button(), Qt::LeftButton);
            // Read right after OK is pressed, while the dialog should still be shown and accepting
            // input. It is then rejected so that the click on the settings button returns.
            still_open = d.isVisible() && d.ok_button().isEnabled();
            d.reject();
        });
        QTest::mouseClick(&window->settings_button(), Qt::LeftButton);
        ASSERT_TRUE(type.done());
        EXPECT_TRUE(still_open) << port;
        ASSERT_TRUE(test::wait_until([&] { return ok.answered(); }, 5s)) << port;
        // For all three inputs, the message names 65535, the upper port bound.
        EXPECT_NE(ok.text().toStdString().find("65535"), std::string::npos) << ok.text().toStdString();
    }
    // Nothing reached the relay: it still listens where it did.
    EXPECT_EQ(monitor->relay_port(), relay_port);
    EXPECT_TRUE(engine.connected());
    EXPECT_EQ(replies_of("qry:setcfg"), 0);

    // The relay checks the same ranges for any local client: each of these
    // is refused without an answer, and the one valid message after them
    // is the only one answered.
    const std::string p = std::to_string(relay_port);
    // The eight values run port, device limit, visibility, device upload, device download, ping
    // interval, server upload and server download, as the encoding test's message shows. Each
    // message breaks one of them: port 0 or 65536, limit -2, ping 0, upload -1, then nan, inf and
    // 1e7.
    for (const std::string& bad : {std::string("0 -1 0 0 0 5 0 0"), std::string("65536 -1 0 0 0 5 0 0"), p + " -2 0 0 0 5 0 0",
                                   p + " -1 0 0 0 0 0 0", p + " -1 0 -1 0 5 0 0", p + " -1 0 0 nan 5 0 0",
                                   p + " -1 0 0 0 5 inf 0", p + " -1 0 0 0 5 0 1e7"})
        engine.post_command("qry:setcfg " + bad + " ");
    // Valid and equal to the stored values, so the relay answers without moving.
    engine.post_command("qry:setcfg " + p + " -1 0 0.000000 0.000000 5 0.000000 0.000000 ");
    ASSERT_TRUE(test::wait_until([&] { return replies_of("qry:setcfg") == 1; }, 20s));
    // Two more status replies give any late answer to a refused message time to arrive before the
    // count is checked again.
    const int status_replies = replies_of("qry:status");
    ASSERT_TRUE(test::wait_until([&] { return replies_of("qry:status") >= status_replies + 2; }, 20s));
    EXPECT_EQ(replies_of("qry:setcfg"), 1);
    EXPECT_EQ(monitor->settings().port, relay_port);
    EXPECT_EQ(monitor->settings().ping_interval, 5);
    EXPECT_TRUE(engine.connected());
}

TEST_F(ServiceWindow, RegistrationFollowsTheOutcomeOfSystemctl)
{
    // A fake systemctl that only sleeps, with each run's arguments available through bin.runs.
    test::FakeBin bin;
    bin.add("systemctl", "sleep 1");  // slow enough to press OK again meanwhile
    // The unit template goes into the service folder under the name the installer uses.
    fs::copy_file(fs::path(TUNVEX_SOURCE_DIR) / "data/template-service.service",
                  service_folder / std::string(unit_template_name));
    // The relay is not running here, so OK closes the dialog at once and only the registration box
    // matters.
    const auto tick_register = [&](bool on) {
        test::modal_action<server_settings_dialog> tick([&](server_settings_dialog& d) {
            d.register_box().setChecked(on);
            QTest::mouseClick(&d.ok_button(), Qt::LeftButton);  // not running: closes at once
        });
        QTest::mouseClick(&window->settings_button(), Qt::LeftButton);
        ASSERT_TRUE(tick.done());
    };

    // Without systemd (a container): said so, and the record stays as it was.
    {
        // The refusal message is answered with OK.
        test::box_answerer ok(QMessageBox::Ok);
        tick_register(true);
        ASSERT_TRUE(test::wait_until([&] { return ok.answered(); }, 10s));
        EXPECT_NE(ok.text().toStdString().find("systemd"), std::string::npos) << ok.text().toStdString();
        // record is the object the context holds, so it shows what the window decided.
        EXPECT_FALSE(record.installservice);
        EXPECT_TRUE(bin.runs("systemctl").empty());
    }
    // The marker folder tells the installer that systemd is running.
    fs::create_directory(places.systemd_marker);
    tick_register(true);
    tick_register(true);  // the first still runs: it is not started again
    // The flag is set once the single registration run has finished.
    ASSERT_TRUE(test::wait_until([&] { return record.installservice; }, 20s));
    tick_register(true);  // unchanged: nothing runs again
    tick_register(false);
    ASSERT_TRUE(test::wait_until([&] { return !record.installservice; }, 20s));
    // Four runs in all: enabling reloads first, disabling reloads after, and the second and third
    // presses added none.
    EXPECT_EQ(bin.runs("systemctl"), (std::vector<std::vector<std::string>>{
                                         {"--user", "daemon-reload"},
                                         {"--user", "enable", "--now", "tunvexserver.service"},
                                         {"--user", "disable", "--now", "tunvexserver.service"},
                                         {"--user", "daemon-reload"}}));
}

}  // namespace
}  // namespace tunvex::servicemanager
