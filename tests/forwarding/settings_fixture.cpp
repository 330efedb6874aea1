/*
 * Sets up each test with a relay over a temporary database and the client's engine signed in on
 * its own thread; an observer engine adds the client, so the relay pushes it the client's map
 * lists. Tests open dialogs bound to the shared data_, engine and sink. They read the effects
 * through two channels: login and logout lines in the relay log, and the ports in the observer's
 * latest map list. flush_engine gives the asynchronous engine a point after which earlier posts
 * have surely reached the relay.
 */
#include "settings_fixture.hpp"

#include "tests/ui/widget_helpers.hpp"

namespace tunvex::test {

// Members are initialized in header order, so dir_ exists before relay_ uses its path, and data_,
// sink_ and engine_ exist before context_ refers to them.
SettingsFixture::SettingsFixture()
    : relay_(dir_.path() / "relay.db"), sink_(diagnostics_), engine_(sink_, fast_timings()),
      context_{data_, engine_, sink_}
{
    auto& r = data_.fwdata;
    r.hostip = "127.0.0.1";
    r.hostport = relay_.port();
    r.deviceid = client_id;
    r.devicename = "office";
    r.enableforward = true;
    tunvexservice::PortShareInfo share;
    share.port = shared_port;
    share.access_type = tunvexservice::access_public;
    r.portlist = {share};
    Engine::prepare_record(r);
    engine_.set_diagnostics([](DiagnosticStream, std::string_view) {});
    // The engine thread works on data_.fwdata through a pointer, so it shares the record the
    // dialogs edit.
    thread_ = std::thread([this] { engine_.run_engine(&data_.fwdata); });
    // Tests start only after the client's first login, which the later login counts build on.
    EXPECT_TRUE(wait_relay_lines("login", 1));

    observer_.start(record_for(relay_.port(), "observer1"));
    EXPECT_TRUE(observer_.sink.wait_count(96013, 1, 10s));
    // After "dvs:" with the client's ID, the observer receives the map lists about that client.
    observer_.engine().post_command(std::string("dvs:") + client_id);
    EXPECT_TRUE(observer_.sink.wait_count(96014, 1, 10s));
    EXPECT_TRUE(observer_sees({shared_port}));
}

SettingsFixture::~SettingsFixture()
{
    // The engine is stopped before its thread is joined; destroying a std::thread that is still
    // joinable would terminate the program.
    engine_.stop();
    thread_.join();
}

std::unique_ptr<settings_dialog> SettingsFixture::open_dialog()
{
    // No parent widget: the returned unique_ptr alone owns the dialog, and show() opens it without
    // a modal loop so tests drive it directly.
    auto d = std::make_unique<settings_dialog>(nullptr, context_, hooks_);
    d->show();
    return d;
}

std::set<int> SettingsFixture::seen_ports()
{
    std::set<int> ports;
    for (const auto& e : observer_.engine().map_entries())
        if (e.device_id == client_id)
            ports.insert(e.port);
    return ports;
}

bool SettingsFixture::observer_sees(const std::set<int>& ports, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole set must match, so an extra port fails as much as a missing one; polled every 10ms
    // until the deadline.
    while (seen_ports() != ports) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int SettingsFixture::relay_lines(const std::string& event) const
{
    const std::string log = relay_.log();
    // The trailing space keeps "login settingsclient1 " from matching a longer ID, and requiring a
    // line start or a blank before the match keeps "login" from counting inside another word.
    const std::string needle = event + " " + client_id + " ";
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        n += at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ' ? 1 : 0;
    return n;
}

bool SettingsFixture::wait_relay_lines(const std::string& event, int n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (relay_lines(event) < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    // Reaching n is not enough: a count above n returns false, so an unwanted extra reconnect
    // fails the test.
    return relay_lines(event) == n;
}

void SettingsFixture::flush_engine()
{
    // Counts the observer's 96013 notifications before reannounce() and waits for one more; posts
    // made earlier are then expected to have reached the relay.
    const int before = observer_.sink.count(96013);
    engine_.reannounce();
    ASSERT_TRUE(observer_.sink.wait_count(96013, before + 1, 10s));
}

}  // namespace tunvex::test
