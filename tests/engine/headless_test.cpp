// The real `tunvex runcmd` against the scripted relay, configured by a
// config.ini in a folder of its own, without a display.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tunvex::test {
namespace {

namespace fs = std::filesystem;

class HeadlessProcess {
public:
    // nullopt: started before config.ini exists.
    explicit HeadlessProcess(const std::optional<std::string>& config)
    {
        dir_ = fs::temp_directory_path() / ("tunvex_headless_" + std::to_string(::getpid()) + "_" + std::to_string(n_++));
        fs::create_directories(dir_);
        if (config)
            write_config(*config);
        const std::string exe = std::string(TUNVEX_BIN_DIR) + "/tunvex";
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0)
                ::_exit(127);
            std::freopen("out.txt", "w", stdout);
            std::freopen("err.txt", "w", stderr);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);  // a window could not open here
            ::execl(exe.c_str(), exe.c_str(), "runcmd", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    ~HeadlessProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // Replaces config.ini in one step, so the engine never reads half a file.
    void write_config(const std::string& config) const
    {
        std::ofstream(dir_ / "config.tmp") << config;
        fs::rename(dir_ / "config.tmp", dir_ / "config.ini");
    }

    // The exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds timeout)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    std::string file(const std::string& name) const
    {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool wait_output(const std::string& name, const std::string& text, std::chrono::milliseconds timeout = 5s) const
    {
        return wait_count(name, text, 1, timeout);
    }

    // Waits until the file holds text at least n times.
    bool wait_count(const std::string& name, const std::string& text, int n, std::chrono::milliseconds timeout) const
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            const std::string content = file(name);
            int found = 0;
            for (auto at = content.find(text); at != std::string::npos && found < n; at = content.find(text, at + 1))
                ++found;
            if (found >= n)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    static inline int n_ = 0;
    fs::path dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The product's waits between attempts are five seconds each; the process
// cannot be given shorter ones.
constexpr auto reconnect_deadline = 30s;

bool has_close_1000(const std::vector<Received>& all)
{
    return std::any_of(all.begin(), all.end(),
                       [](const auto& r) { return r.kind == Received::Kind::close && r.data == "1000"; });
}

std::string host_line(const ScriptedRelay& relay) { return "host=127.0.0.1:" + std::to_string(relay.port()) + "\n"; }

bool connects(unsigned short port, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (LocalClient(port).connected())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Headless, RunsFromConfigIniMapsServicesAndEndsOnSigterm)
{
    ScriptedRelay relay;
    relay.on_text([](ScriptedRelay& r, const std::string& text) {
        if (text.starts_with("log:"))
            r.send_text("map:\r\n9,devB,22,1,_\r\n10,devB,80,2,_");
    });
    const auto local = free_port();
    const auto unlisted = free_port();
    HeadlessProcess p("[TunvexClient]\nhost=127.0.0.1:" + std::to_string(relay.port()) +
                      "\nid=hl1\nserviceport=3389\npinginter=1\n"
                      "[mapSsh]\ndevice=devB\nport=22\nlocalport=" + std::to_string(local) +
                      "\n[mapGone]\ndevice=devC\nport=22\nlocalport=" + std::to_string(unlisted) + "\n");

    EXPECT_EQ(relay.wait_text("log:"), "log:hl1 3389&1&0&0&& _ _ 1 5");
    ASSERT_TRUE(connects(local, 5s)) << "the [mapSsh] section is mapped once the map list lists it";
    const auto prc = relay.wait_text("prc:");
    EXPECT_TRUE(prc.ends_with(" 9 ")) << prc;
    EXPECT_TRUE(p.wait_output("err.txt", "[mapGone]"));
    EXPECT_FALSE(LocalClient(unlisted).connected());

    relay.send_text("test");
    relay.send_text("toe:0,hello there");
    EXPECT_TRUE(p.wait_output("out.txt", "testcnt:1"));
    EXPECT_TRUE(p.wait_output("out.txt", "hello there"));

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(5s), 0);
    EXPECT_FALSE(relay.wait_text("logout").empty());
    EXPECT_TRUE(relay.wait([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& r) { return r.kind == Received::Kind::close && r.data == "1000"; });
    }));

    const auto out = p.file("out.txt");
    EXPECT_TRUE(out.starts_with("Tunvex Sevice(V1.0.1) Started...\nDeviceId:hl1>>Service Port:3389\nconnect ->127.0.0.1:" +
                                std::to_string(relay.port()) + "\n"))
        << out;
    EXPECT_NE(out.find("Tunvex Server connected."), std::string::npos);
}

TEST(Headless, CtrlCWhileConnectedLogsOutClosesWith1000AndExitsZero)
{
    ScriptedRelay relay;
    HeadlessProcess p("[TunvexClient]\n" + host_line(relay) + "id=hlint\n");
    ASSERT_EQ(relay.wait_text("log:"), "log:hlint _ _ _ 5 5");
    ASSERT_TRUE(p.wait_output("out.txt", "Tunvex Server connected."));
    p.signal(SIGINT);
    EXPECT_EQ(p.wait_exit(5s), 0);
    EXPECT_FALSE(relay.wait_text("logout").empty());
    EXPECT_TRUE(relay.wait(has_close_1000));
}

TEST(Headless, ConfigWithoutIdGivesANewIdAtEachStart)
{
    ScriptedRelay relay;
    const std::string config = "[TunvexClient]\n" + host_line(relay);
    std::vector<std::string> ids;
    for (int start = 0; start < 2; ++start) {
        const auto mark = relay.count();  // before the start: the process may log in at once
        HeadlessProcess p(config);
        const auto log = relay.wait_text("log:", 5s, mark);
        ASSERT_FALSE(log.empty());
        const std::string id = log.substr(4, log.find(' ') - 4);
        EXPECT_EQ(id.size(), 16u) << id;
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz1234567890"), std::string::npos) << id;
        ids.push_back(id);
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait_exit(5s), 0);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// A blank in the name or the organization ID would shift the registration's
// fields (and the relay would never log the device in); a comma in the name
// would shift the fields of every map list that shows it.
TEST(Headless, IdentityThatWouldSplitItsFieldIsRefusedBeforeConnecting)
{
    ScriptedRelay relay;
    const std::pair<std::string, std::string> cases[] = {
        {"devicename=my nas", "err:config.ini: devicename holds a blank"},
        {"devicename=nas,2", "err:config.ini: devicename holds a comma"},
        {"groupid=my org", "err:config.ini: groupid holds a blank"},
    };
    for (const auto& [line, error] : cases) {
        SCOPED_TRACE(line);
        HeadlessProcess p("[TunvexClient]\n" + host_line(relay) + "id=hlsplit\n" + line + "\n");
        EXPECT_TRUE(p.wait_output("out.txt", error));
        EXPECT_EQ(p.file("out.txt").find("connect ->"), std::string::npos);
    }
    EXPECT_EQ(relay.connections(), 0);
}

TEST(Headless, BusyLocalPortIsTriedAgainAtEveryMapList)
{
    const std::string map = "map:\r\n9,devB,22,1,_,1";
    ScriptedRelay relay;
    const auto local = free_port();
    HeadlessProcess p("[TunvexClient]\n" + host_line(relay) + "id=hlbusy\n[mapSsh]\ndevice=devB\nport=22\nlocalport=" +
                      std::to_string(local) + "\n");
    ASSERT_FALSE(relay.wait_text("log:").empty());
    // Taken only now: a socket open at the fork would stay open in the engine.
    boost::asio::io_context ctx;
    auto taken = std::make_unique<boost::asio::ip::tcp::acceptor>(
        ctx, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), local));
    relay.send_text(map);
    const std::string busy = "listen error: port " + std::to_string(local);
    ASSERT_TRUE(p.wait_output("err.txt", busy)) << p.file("err.txt");

    // Still busy at the next list: said again.
    relay.send_text(map);
    EXPECT_TRUE(p.wait_count("err.txt", busy, 2, 5s)) << p.file("err.txt");

    taken.reset();
    relay.send_text(map);
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::string prc;
    while (prc.empty() && std::chrono::steady_clock::now() < until) {
        LocalClient c(local);
        if (c.connected())
            prc = relay.wait_text("prc:", 500ms);
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(prc.ends_with(" 9 ")) << "mapped once the port was free: " << prc << "\n" << p.file("err.txt");
}

// config.ini, [map…] sections included, is read before every connection
// attempt: a process started before the file exists maps what it names, and
// sections added, changed or removed take effect at the next connection.
TEST(Headless, MappingsFollowConfigIniAtEveryConnection)
{
    ScriptedRelay relay;
    relay.on_text([](ScriptedRelay& r, const std::string& text) {
        if (text.starts_with("log:"))
            r.send_text("map:\r\n9,devB,22,1,_,1\r\n10,devB,80,1,_,1");
    });
    const auto ssh = free_port();
    const auto web = free_port();
    const std::string head = "[TunvexClient]\n" + host_line(relay) + "id=hlmaps\n";
    HeadlessProcess p(std::nullopt);
    ASSERT_TRUE(p.wait_output("out.txt", "err:"));
    p.write_config(head + "[mapSsh]\ndevice=devB\nport=22\nlocalport=" + std::to_string(ssh) + "\n");
    ASSERT_TRUE(connects(ssh, reconnect_deadline)) << p.file("out.txt") << p.file("err.txt");
    const auto prc = relay.wait_text("prc:", 15s);
    EXPECT_TRUE(prc.ends_with(" 9 ")) << "\"" << prc << "\"\n" << p.file("out.txt") << p.file("err.txt");
    EXPECT_EQ(p.file("err.txt").find("mappings not read"), std::string::npos);

    // [mapSsh] removed, [mapWeb] added: applied when the engine reconnects.
    p.write_config(head + "[mapWeb]\ndevice=devB\nport=80\nlocalport=" + std::to_string(web) + "\n");
    const std::size_t mark = relay.count();
    relay.close(1000);
    ASSERT_FALSE(relay.wait_text("log:", reconnect_deadline, mark).empty());
    ASSERT_TRUE(connects(web, 5s)) << p.file("err.txt");
    EXPECT_TRUE(relay.wait_text("prc:", 5s, mark).ends_with(" 10 "));
    EXPECT_FALSE(LocalClient(ssh).connected()) << "the removed section's port is closed";
}

// A malformed host= (a comment after the value) fails like an unreachable
// relay: said on standard error and tried again with the file read anew.
TEST(Headless, MalformedHostIsTriedAgainUntilTheFileIsFixed)
{
    ScriptedRelay relay;
    const std::string rest = "id=hlhost\n";
    HeadlessProcess p("[TunvexClient]\nhost=127.0.0.1:" + std::to_string(relay.port()) + " ; our relay\n" + rest);
    ASSERT_TRUE(p.wait_output("err.txt", "could not create connection because: invalid port in uri"));
    p.write_config("[TunvexClient]\n" + host_line(relay) + rest);
    EXPECT_EQ(relay.wait_text("log:", reconnect_deadline), "log:hlhost _ _ _ 5 5");
}

TEST(Headless, BrokenConfigIsReportedAndCtrlCStillEndsIt)
{
    HeadlessProcess p("[Elsewhere]\nhost=127.0.0.1\n");
    EXPECT_TRUE(p.wait_output("out.txt", "err:No such node (TunvexClient)"));
    EXPECT_TRUE(p.wait_output("out.txt", "to close...0"));
    p.signal(SIGINT);  // during the wait before the next try
    EXPECT_EQ(p.wait_exit(3s), 0);
}

}  // namespace
}  // namespace tunvex::test
