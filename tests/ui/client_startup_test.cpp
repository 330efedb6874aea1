// The client start-up as a real process: it reads archive.xml from its
// working folder, registers the services page before the engine starts, and
// connects to the relay the archive names.
#include "model/client_archive.hpp"
#include "scripted_relay.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tunvex;
using namespace tunvex::test;
namespace fs = std::filesystem;

// Declared so start_client can copy the test's own environment into the child's.
extern char** environ;

namespace {

// Starts bin/tunvex in folder with the given environment changes; its output goes to folder/out.txt.
pid_t start_client(const fs::path& folder, const std::vector<std::string>& set, const std::vector<std::string>& unset)
{
    // The child's environment is the test's, minus every variable named in `unset` and minus any
    // variable that `set` gives a new value, with `set` appended last; for example
    // {"QT_QPA_PLATFORM=offscreen"} drops an inherited "QT_QPA_PLATFORM=..." so only the new value
    // reaches the client.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool drop = false;
        for (const auto& name : unset)
            drop = drop || entry.rfind(name + "=", 0) == 0;
        for (const auto& s : set)
            drop = drop || entry.rfind(s.substr(0, s.find('=') + 1), 0) == 0;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    // These pointers point into the strings of `env`, which must stay unchanged until execve;
    // everything is built before fork so the child only makes system calls.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = std::string(TUNVEX_BIN_DIR) + "/tunvex";
    const std::string out = (folder / "out.txt").string();

    pid_t pid = fork();
    if (pid == 0) {
        // The client reads archive.xml from its working folder; exit codes 111 and 112 tell a
        // failed chdir apart from a failed execve in the wait status.
        if (chdir(folder.c_str()) != 0)
            _exit(111);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both stdout and stderr go to out.txt, where the tests search for the client's messages.
        dup2(fd, 1);
        dup2(fd, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        // _exit skips the exit handlers of the forked copy of the test process.
        _exit(112);
    }
    // In the parent: the child's pid, or -1 when fork failed, which the tests' ASSERT_GT catches.
    return pid;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ClientStartup : public ::testing::Test {
protected:
    ClientStartup()
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~ClientStartup() override { fs::remove_all(folder); }

    // Named by the process id so test executables running side by side get separate folders; the
    // constructor removes any leftover folder first.
    fs::path folder = fs::temp_directory_path() / ("tunvex_ui_startup_" + std::to_string(getpid()));
};

}  // namespace

TEST_F(ClientStartup, ConnectsWithTheArchiveSettingsAndDeliversToThePage)
{
    scripted_relay relay;
    // A list with one mapping, so the engine handles a non-empty list before it sends "ping".
    relay.set_map_list("map:\r\n7,abc,3389,1,_,1");
    Tunvex::ClientData data;
    data.fwdata.deviceid = "startuptest";
    data.fwdata.hostip = "127.0.0.1";
    data.fwdata.hostport = relay.port();
    data.fwdata.pinginter = 5;
    ASSERT_TRUE(save_client_archive(data, folder).ok);

    // The offscreen Qt platform without DISPLAY lets the client start with no real display.
    pid_t pid = start_client(folder, {"QT_QPA_PLATFORM=offscreen"}, {"DISPLAY"});
    ASSERT_GT(pid, 0);
    const bool registered = relay.wait_for("log:startuptest ", true);
    // The engine sends "ping" once it has handled the first map list.
    const bool handled_list = relay.wait_for("ping", false);
    // The client never ends by itself here, so it is killed and then reaped with waitpid.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    EXPECT_TRUE(registered);
    EXPECT_TRUE(handled_list);
    const std::string out = read_file(folder / "out.txt");
    EXPECT_NE(out.find("Tunvex Server connected."), std::string::npos) << out;
    // The page was the notification target before the engine started.
    EXPECT_EQ(out.find("skip refresh"), std::string::npos) << out;
}

TEST_F(ClientStartup, WithoutADisplayItSaysSoAndEndsWithZero)
{
    // With all three display variables gone the client finds no display and must still end
    // normally with status 0.
    pid_t pid = start_client(folder, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read_file(folder / "out.txt").find("no display"), std::string::npos);
}

// A share switched on in the archive starts with the client, serves its
// port, and the engine announces that port to the relay.
TEST_F(ClientStartup, StartsTheSwitchedOnShareAndAnnouncesItsPort)
{
    scripted_relay relay;
    relay.set_map_list("map:\r\n");
    fs::create_directories(folder / "shared");
    int port = 0;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    Tunvex::ClientData data;
    data.fwdata.deviceid = "sharestart";
    data.fwdata.hostip = "127.0.0.1";
    data.fwdata.hostport = relay.port();
    data.fwdata.pinginter = 5;
    data.fwdata.enablewebdav = true;
    data.fwdata.enableaddwebdav = true;
    data.fwdata.webdavfolder = (folder / "shared").string() + "/";
    data.fwdata.webdavport = port;
    ASSERT_TRUE(save_client_archive(data, folder).ok);

    pid_t pid = start_client(folder, {"QT_QPA_PLATFORM=offscreen"}, {"DISPLAY"});
    ASSERT_GT(pid, 0);
    // The registration carries the share's port followed by "&1&".
    const bool announced = relay.wait_for("log:sharestart " + std::to_string(port) + "&1&", true, std::chrono::seconds(30));
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket probe(ioc);
    boost::system::error_code ec;
    // Connecting proves the share really listens on the announced port.
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    EXPECT_TRUE(announced) << read_file(folder / "out.txt");
    EXPECT_FALSE(ec) << ec.message();
}
