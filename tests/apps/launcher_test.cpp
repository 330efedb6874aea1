// The application launcher against fake outside programs on PATH.
#include "model/client_archive.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/platform/xvfb_server.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "ui/apps/application_launcher.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using test::read_file;

// wait_until with a condition that never holds just waits the full time d.
void pause(std::chrono::milliseconds d)
{
    test::wait_until([] { return false; }, d);
}


// A launcher with fake cmdkey, reg and target programs, run in a private
// current folder (the RDP file is written there).
class Launcher : public ::testing::Test {
protected:
    // Fake cmdkey and reg record credential storing and registry writes. The current folder is
    // switched to folder_ so that tmp.rdp is written there; it is held in an optional because
    // folder_ is only known once bin_ exists.
    Launcher()
    {
        bin_.add("cmdkey");
        bin_.add("reg");
        folder_ = bin_.dir() / "cwd";
        fs::create_directory(folder_);
        cwd_.emplace(folder_);
    }

    // The launcher is built on first use, so that changes a test makes to data_ or timings_ before
    // the first call take effect.
    application_launcher& launcher()
    {
        if (!launcher_)
            launcher_ = std::make_unique<application_launcher>(platform_, data_, log_, timings_);
        return *launcher_;
    }

    test::FakeBin bin_;
    fs::path folder_;
    std::optional<test::scoped_cwd> cwd_;
    test::TestPlatform platform_;
    Tunvex::ClientData data_;
    std::ostringstream log_;
    // Short delays keep the tests quick; the first test checks that the credential is removed no
    // sooner than 300ms after the start.
    launcher_timings timings_{300ms, 10ms, 10ms, 3};
    // Declared last so that it is destroyed first, before the data, log, platform and current
    // folder it was given.
    std::unique_ptr<application_launcher> launcher_;
};

TEST_F(Launcher, RdpWithoutWindowManagerStoresCredentialForOneDelay)
{
    auto mstsc = bin_.add("mstsc.exe").string();
    auto params = expand_parameters("/v:127.0.0.1:%port /w:1024 /h:768 /u:%user", launch_credentials{"alice", "p\"w d"},
                                    50001);
    auto started = std::chrono::steady_clock::now();
    launcher().launch_application(mstsc, params, launch_credentials{"alice", "p\"w d"});

    ASSERT_TRUE(bin_.wait_for_runs("mstsc.exe", 1));
    EXPECT_EQ(bin_.runs("mstsc.exe").at(0), (Args{"/v:127.0.0.1:50001", "/w:1024", "/h:768", "/u:alice"}));
    ASSERT_TRUE(bin_.wait_for_runs("cmdkey", 1));
    // The credential is stored under the host alone, without the port, and the password with its
    // quote and blank arrives as one argument.
    EXPECT_EQ(bin_.runs("cmdkey").at(0), (Args{"/add:127.0.0.1", "/user:alice", "/pass:p\"w d"}));

    // The second cmdkey run is the removal, which comes only after the cleanup delay.
    ASSERT_TRUE(test::wait_until([&] { return bin_.runs("cmdkey").size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(bin_.runs("cmdkey").at(1), (Args{"/delete", "127.0.0.1"}));
    // Without window management the arguments go straight to the program and no RDP file is left
    // behind.
    EXPECT_FALSE(fs::exists("tmp.rdp"));
    // The log line joins the program and its arguments with "==", with blanks between the
    // arguments.
    EXPECT_EQ(log_.str(), "exec:" + mstsc + "==/v:127.0.0.1:50001 /w:1024 /h:768 /u:alice\n");
}

TEST_F(Launcher, RdpUnderWindowManagerWritesTheFileAndStoresNoCredential)
{
    data_.fwdata.enablewndman = true;
    auto mstsc = bin_.add("mstsc.exe").string();
    std::vector<NativeWindow> searched;
    launcher().set_window_hook([&](NativeWindow w) { searched.push_back(w); });
    launcher().launch_application(mstsc, plain_arguments({"/v:127.0.0.1:50001", "/w:1024", "/h:768"}),
                                  launch_credentials{"alice", "pw"});

    ASSERT_TRUE(bin_.wait_for_runs("mstsc.exe", 1));
    // Under window management the program gets only the file path. The /w and /h values become
    // desktopwidth and desktopheight, and /v becomes the full address.
    EXPECT_EQ(bin_.runs("mstsc.exe").at(0), (Args{"./tmp.rdp"}));
    // The entries end in CRLF, and there is no line end after the last one.
    const std::string expected =
        "screen mode id:i:1\r\nuse multimon:i:0\r\ndesktopwidth:i:1024\r\ndesktopheight:i:768\r\n"
        "session bpp:i:32\r\nwinposstr:s:0,1,0,0,816,639\r\ncompression:i:1\r\nkeyboardhook:i:2\r\n"
        "audiocapturemode:i:0\r\nvideoplaybackmode:i:1\r\nconnection type:i:2\r\ndisplayconnectionbar:i:1\r\n"
        "disable wallpaper:i:1\r\nallow font smoothing:i:0\r\nallow desktop composition:i:0\r\n"
        "disable full window drag:i:1\r\ndisable menu anims:i:1\r\ndisable themes:i:0\r\n"
        "disable cursor setting:i:0\r\nbitmapcachepersistenable:i:1\r\nfull address:s:127.0.0.1:50001\r\n"
        "audiomode:i:0\r\nredirectprinters:i:1\r\nredirectcomports:i:0\r\nredirectsmartcards:i:1\r\n"
        "redirectclipboard:i:1\r\nredirectposdevices:i:0\r\nredirectdirectx:i:1\r\n"
        "autoreconnection enabled:i:1\r\nauthentication level:i:2\r\nprompt for credentials:i:0\r\n"
        "negotiate security layer:i:1\r\nremoteapplicationmode:i:0\r\nalternate shell:s:\r\n"
        "shell working directory:s:\r\ngatewayhostname:s:\r\ngatewayusagemethod:i:4\r\n"
        "gatewaycredentialssource:i:4\r\ngatewayprofileusagemethod:i:0\r\npromptcredentialonce:i:0\r\n"
        "use redirection server name:i:0";
    EXPECT_EQ(read_file("tmp.rdp"), expected);

    // A shell script opens no window: the search gives up after its tries.
    ASSERT_TRUE(test::wait_until([&] { return !searched.empty(); }));
    // A single report of window 0 means that no window was found once the tries ran out.
    EXPECT_EQ(searched, std::vector<NativeWindow>{0});
    pause(400ms);
    // No cmdkey run at all: under window management no credential is stored, even after waiting
    // past the 300ms cleanup delay.
    EXPECT_TRUE(bin_.runs("cmdkey").empty());
}

TEST_F(Launcher, WinscpPolicyIsWrittenOnceAlsoAcrossARestart)
{
    auto winscp = bin_.add("WinSCP.exe").string();
    launcher().launch_application(winscp, plain_arguments({}), std::nullopt);
    // Two starts in a row still give only one pair of reg writes, one for each registry view.
    launcher().launch_application(winscp, plain_arguments({"sftp://127.0.0.1:50002"}), std::nullopt);
    ASSERT_TRUE(bin_.wait_for_runs("WinSCP.exe", 2));
    const Args tail{"/v", "DisablePasswordStoring", "/t", "REG_DWORD", "/d", "1", "/f"};
    auto with = [&](const char* key) {
        Args a{"add", key};
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    ASSERT_TRUE(bin_.wait_for_runs("reg", 2));
    auto reg = bin_.runs("reg");
    std::sort(reg.begin(), reg.end());  // two hidden tools may finish in either order
    EXPECT_EQ(reg, (std::vector<Args>{with("HKLM\\SOFTWARE\\Martin Prikryl\\WinSCP 2"),
                                      with("HKLM\\SOFTWARE\\Wow6432Node\\Martin Prikryl\\WinSCP 2")}));
    // The flag in data_ records that the policy was written; saving and loading the archive
    // carries it to the restarted launcher.
    EXPECT_TRUE(data_.windowinfo.regwinscpdisablestore);

    // After the archive was saved and loaded again, a new launcher runs no reg.
    ASSERT_TRUE(save_client_archive(data_, folder_).ok);
    Tunvex::ClientData reloaded;
    load_client_archive(reloaded, folder_);
    application_launcher restarted(platform_, reloaded, log_, timings_);
    // This program file differs in case from the first one.
    auto lower_case = bin_.add("winscp.exe").string();
    restarted.launch_application(lower_case, plain_arguments({}), std::nullopt);
    ASSERT_TRUE(bin_.wait_for_runs("winscp.exe", 1));
    // Pause so that any reg run the restarted launcher caused would already be recorded before
    // counting.
    pause(100ms);
    EXPECT_EQ(bin_.runs("reg").size(), 2u);
}

TEST_F(Launcher, MissingProgramsPromptAndStartNothing)
{
    bin_.add("pkcon");  // the package tool that installs PuTTY here
    std::vector<std::string> installs;
    launcher().set_install_hook([&](const std::string& name) { installs.push_back(name); });
    // Answers are given in order: Yes to the install question, then Ok to each notice that
    // follows.
    test::box_answerer answer({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    // seen(n) waits until n message boxes have been shown in total.
    auto seen = [&](std::size_t n) { return test::wait_until([&] { return answer.seen().size() == n; }); };

    const std::string dir = bin_.dir().string();
    // The file was never added, so the program counts as missing; PuTTY.EXE in upper case maps to
    // the package name "putty".
    launcher().launch_application(dir + "/PuTTY.EXE", plain_arguments({"-P", "22"}), std::nullopt);
    ASSERT_TRUE(seen(1));
    EXPECT_EQ(answer.seen()[0].title, "应用未安装");
    EXPECT_EQ(answer.seen()[0].text, "当前应用未安装，确认要下载并安装应用\"putty\"？");
    EXPECT_EQ(answer.seen()[0].icon, QMessageBox::Question);
    // Answering Yes hands the name to the install hook.
    EXPECT_EQ(installs, Args{"putty"});

    // A Windows-style path still yields the name "winscp".
    launcher().launch_application("C:\\Tools\\WinSCP.exe", plain_arguments({}), std::nullopt);
    // WinSCP has no installer on this system: not offered, and said so.
    ASSERT_TRUE(seen(2));
    EXPECT_EQ(answer.seen()[1].title, "应用未安装");
    EXPECT_EQ(answer.seen()[1].text, "当前系统无法自动安装应用\"winscp\"，请手动安装后选择应用程序路径！！！");
    EXPECT_EQ(installs, Args{"putty"});
    // Not counted as a WinSCP start: the policy waits for a real one.
    EXPECT_FALSE(data_.windowinfo.regwinscpdisablestore);

    // Any other name, and the remote-desktop client in other case.
    launcher().launch_application(dir + "/kitty.exe", plain_arguments({}), std::nullopt);
    ASSERT_TRUE(seen(3));
    // MSTSC.EXE in upper case, in a folder that does not exist, gets the same notice as an unknown
    // name.
    launcher().launch_application(dir + "/x/MSTSC.EXE", plain_arguments({}), std::nullopt);
    ASSERT_TRUE(seen(4));
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(answer.seen()[i].title, "未检测到应用");
        EXPECT_EQ(answer.seen()[i].text, "未检测到应用，请选择应用程序路径！！！");
    }
    pause(50ms);
    // No reg runs, because the missing WinSCP was never started.
    EXPECT_TRUE(bin_.runs("reg").empty());

    // Without the package tool PuTTY has no installer either.
    const fs::path empty = bin_.dir() / "empty";
    fs::create_directory(empty);
    test::scoped_env path("PATH", empty.string());
    // A name without .exe still maps to "putty", but with PATH emptied there is no installer for
    // it, so no question is asked.
    launcher().launch_application(dir + "/putty", plain_arguments({}), std::nullopt);
    ASSERT_TRUE(seen(5));
    EXPECT_EQ(answer.seen()[4].text, "当前系统无法自动安装应用\"putty\"，请手动安装后选择应用程序路径！！！");
    // The install hook received nothing new, because no question was asked this time.
    EXPECT_EQ(installs, Args{"putty"});
}

// Every local user can read a command line: xfreerdp gets the password on
// its standard input instead, and the diagnostic line shows neither.
TEST_F(Launcher, FreerdpReadsThePasswordFromItsInput)
{
    const auto input = bin_.dir() / "input.txt";
    // The fake xfreerdp copies its standard input into input.txt, so the test can read what the
    // launcher wrote there.
    const auto xfreerdp = bin_.add("xfreerdp", "cat > \"" + input.string() + "\"").string();
    const launch_credentials login{"alice", "pa ss\"w"};
    launcher().launch_application(xfreerdp, expand_parameters("/v:127.0.0.1:%port /u:%user /p:%pswd", login, 50001),
                                  login);
    ASSERT_TRUE(bin_.wait_for_runs("xfreerdp", 1));
    // The /p:%pswd argument is dropped and /from-stdin:force is appended; the password follows on
    // standard input, ended by a newline.
    EXPECT_EQ(bin_.runs("xfreerdp").at(0), (Args{"/v:127.0.0.1:50001", "/u:alice", "/from-stdin:force"}));
    EXPECT_EQ(read_file(input), "pa ss\"w\n");
    EXPECT_NE(log_.str().find("exec:" + xfreerdp + "==/v:127.0.0.1:50001 /u:alice /from-stdin:force\n"),
              std::string::npos)
        << log_.str();
    // The password text appears nowhere in the log.
    EXPECT_EQ(log_.str().find("pa ss"), std::string::npos);

    // Another program keeps its parameters; its password is masked in the line.
    const auto other = bin_.add("rdesktop-like").string();
    launcher().launch_application(other, expand_parameters("/u:%user /p:%pswd", login, 50001), login);
    ASSERT_TRUE(bin_.wait_for_runs("rdesktop-like", 1));
    EXPECT_EQ(bin_.runs("rdesktop-like").at(0), (Args{"/u:alice", "/p:pa ss\"w"}));
    EXPECT_NE(log_.str().find("==/u:alice /p:******\n"), std::string::npos);
}

TEST_F(Launcher, OverlongTextsAreRefusedNotCut)
{
    test::box_answerer answer({QMessageBox::Ok, QMessageBox::Ok});
    auto target = bin_.add("target").string();
    // One argument of max_command_line characters is refused, because with the program path and a
    // separator the whole line is longer than the limit.
    launcher().launch_application(target, plain_arguments({std::string(max_command_line, 'x')}), std::nullopt);
    auto mstsc = bin_.add("mstsc.exe").string();
    launcher().launch_application(mstsc, plain_arguments({"/v:127.0.0.1:1"}),
                                  launch_credentials{"alice", std::string(max_credential_text + 1, 'p')});
    // Both boxes are already there when launch returns, so the refusals are decided before
    // anything is started.
    ASSERT_EQ(answer.seen().size(), 2u);
    EXPECT_EQ(answer.seen()[0].text, "启动参数过长，应用未启动！！！");
    EXPECT_EQ(answer.seen()[1].text, "用户名或密码过长，应用未启动！！！");

    // Just inside the limit still starts.
    std::string fits(max_command_line - target.size() - 1, 'y');
    launcher().launch_application(target, plain_arguments({fits}), std::nullopt);
    ASSERT_TRUE(bin_.wait_for_runs("target", 1));
    EXPECT_EQ(bin_.runs("target").at(0), Args{fits});
    // The refused starts left no trace: mstsc never ran and no credential was stored.
    EXPECT_TRUE(bin_.runs("mstsc.exe").empty());
    EXPECT_TRUE(bin_.runs("cmdkey").empty());
}

TEST_F(Launcher, PendingCredentialIsRemovedWhenTheLauncherGoes)
{
    // A one-hour delay means that the removal can only come from destroying the launcher.
    timings_.credential_cleanup = 1h;
    auto mstsc = bin_.add("mstsc.exe").string();
    launcher().launch_application(mstsc, plain_arguments({}), launch_credentials{"u", "p"});
    ASSERT_TRUE(bin_.wait_for_runs("mstsc.exe", 1));
    // Destroying the launcher must remove the credential that is still pending.
    launcher_.reset();
    ASSERT_TRUE(bin_.wait_for_runs("cmdkey", 2));
    auto runs = bin_.runs("cmdkey");
    // The removal is searched anywhere in the runs, so its position relative to the add is not
    // relied on.
    EXPECT_TRUE(std::find(runs.begin(), runs.end(), Args{"/delete", "127.0.0.1"}) != runs.end());
}

TEST_F(Launcher, WindowSearchFindsTheProgramsLargeWindow)
{
    // A virtual X display of 1280 by 720 for the helper's window; the test is skipped where it
    // cannot run.
    test::XvfbServer x(1280, 720);
    if (!x.available())
        GTEST_SKIP() << "Xvfb is not installed";
    data_.fwdata.enablewndman = true;
    timings_.window_search_retries = 100;  // 1 s for the helper to map its window
    std::vector<NativeWindow> searched;
    launcher().set_window_hook([&](NativeWindow w) { searched.push_back(w); });
    const std::string helper = std::string(TUNVEX_BIN_DIR) + "/x_window_helper";
    launcher().launch_application(helper, plain_arguments({(folder_ / "ready").string(), "300x200", "801x601"}),
                                  std::nullopt);
    ASSERT_TRUE(test::wait_until([&] { return !searched.empty(); }));
    // A real mapped window gives a nonzero handle, unlike the shell script, and the launcher keeps
    // that same handle as the launched window.
    EXPECT_NE(searched[0], 0u);
    EXPECT_EQ(launcher().launched_window(), searched[0]);
}

}  // namespace
}  // namespace tunvex
