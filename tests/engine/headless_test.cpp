// The real `tunvex runcmd` against the scripted relay, configured by a
// config.ini in a folder of its own, without a display.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tunvex::test {
namespace {

namespace fs = std::filesystem;

class HeadlessProcess {
public:
    explicit HeadlessProcess(const std::string& config)
    {
        dir_ = fs::temp_directory_path() / ("tunvex_headless_" + std::to_string(::getpid()) + "_" + std::to_string(n_++));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "config.ini") << config;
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
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (file(name).find(text) != std::string::npos)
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
