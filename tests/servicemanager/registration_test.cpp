// server.xml on disk, the systemd unit made from the shipped template, and
// registering it with a fake systemctl that records its exact arguments.
#include "temp_folder.hpp"
#include "tests/platform/fake_program.hpp"

#include "model/records.hpp"
#include "ui/apps/desktop_platform.hpp"
#include "ui/servicemanager/server_archive.hpp"
#include "ui/servicemanager/service_installer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tunvex::servicemanager {
namespace {

namespace fs = std::filesystem;

// With no server.xml a fresh record comes back with a 16-character device ID and port 0.
TEST(ServerArchive, RoundTripInTheClientArchiveForm)
{
    test::temp_folder dir;
    auto fresh = load_server_archive(dir.path());
    EXPECT_EQ(fresh.deviceid.size(), 16u) << "a missing file gets a new device ID";
    EXPECT_EQ(fresh.hostport, 0) << "defaults: the engine's local relay";

    tunvexservice::ForwardInfo record;
    record.deviceid = "k3v9q0a7m2x5c8b1";
    record.hostip = "127.0.0.1";
    record.hostport = 9100;
    record.installservice = true;
    record.pinginter = 7;
    ASSERT_TRUE(save_server_archive(record, dir.path()).ok);
    const std::string bytes = test::read_bytes(dir / "server.xml");
    // The saved text keeps the boost_serialization XML form with CRLF line ends, and no temporary
    // file is left behind.
    EXPECT_NE(bytes.find("<fwdata class_id=\"0\" tracking_level=\"0\" version=\"0\">\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<hostport>9100</hostport>\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("<!DOCTYPE boost_serialization>\r\n<boost_serialization signature=\"serialization::archive\" version=\"19\">"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "server_tmp.xml"));

    const auto loaded = load_server_archive(dir.path());
    EXPECT_EQ(loaded.deviceid, record.deviceid);
    EXPECT_EQ(loaded.hostport, 9100);
    EXPECT_TRUE(loaded.installservice);
    EXPECT_EQ(loaded.pinginter, 7);
    // Loaded and original records produce the same archive text, so the round trip loses no field.
    EXPECT_EQ(server_archive_text(loaded), server_archive_text(record));

    // Damaged after the port: what came before stays.
    test::write_bytes(dir / "server.xml", bytes.substr(0, bytes.find("<hostport>") + 14));
    // "<hostport>" is ten characters, so keeping 14 past its start ends the file at "9100</",
    // inside the closing tag.
    EXPECT_EQ(load_server_archive(dir.path()).deviceid, record.deviceid);
}

TEST(ServerArchive, NeverRewrittenInPlace)
{
    test::temp_folder dir;
    tunvexservice::ForwardInfo record;
    record.deviceid = "first";
    ASSERT_TRUE(save_server_archive(record, dir.path()).ok);
    // A second name for the old file sees it unchanged: the new one replaced
    // it by rename, so a crash mid-write could never leave half a file.
    fs::create_hard_link(dir / "server.xml", dir / "old.xml");
    const std::string old_bytes = test::read_bytes(dir / "old.xml");
    record.deviceid = "second";
    ASSERT_TRUE(save_server_archive(record, dir.path()).ok);
    EXPECT_EQ(test::read_bytes(dir / "old.xml"), old_bytes);
    EXPECT_NE(test::read_bytes(dir / "server.xml").find("second"), std::string::npos);

    // A folder in the way of the temporary file: the save fails, the file stays.
    fs::create_directory(dir / "server_tmp.xml");
    record.deviceid = "third";
    // The failed save reports a message, and server.xml still holds the second save.
    const auto failed = save_server_archive(record, dir.path());
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.message.empty());
    EXPECT_NE(test::read_bytes(dir / "server.xml").find("second"), std::string::npos);
}

TEST(UnitText, FolderEscapedForAQuotedWord)
{
    const std::string tmpl = "ExecStart=\"CURRENT_PATH/tunvexserver\" --db \"CURRENT_PATH/relay.db\"\nWantedBy=INSTALL_TARGET\n";
    // CURRENT_PATH becomes the folder without its trailing slash, so no double slash appears;
    // system scope maps INSTALL_TARGET to multi-user.target and user scope to default.target.
    EXPECT_EQ(unit_text(tmpl, "/opt/tunvex/service/", ServiceScope::system),
              "ExecStart=\"/opt/tunvex/service/tunvexserver\" --db \"/opt/tunvex/service/relay.db\"\n"
              "WantedBy=multi-user.target\n");
    // Inside the quoted word "%" is doubled, "$" is doubled, and quote and backslash each get a
    // backslash: "100%" becomes "100%%" and "$HOME" becomes "$$HOME".
    EXPECT_EQ(unit_text("\"CURRENT_PATH\" INSTALL_TARGET", "/a b/100%/$HOME/\"q\"\\x", ServiceScope::user),
              "\"/a b/100%%/$$HOME/\\\"q\\\"\\\\x\" default.target");
    // A newline or NUL in the folder makes unit_text return nothing, since either could start a
    // new directive in the unit.
    EXPECT_FALSE(unit_text(tmpl, "/a\nExecStartPre=/bin/evil", ServiceScope::system));
    EXPECT_FALSE(unit_text(tmpl, std::string("/a\0b", 4), ServiceScope::system));
}

// Waits for the single outcome of a registration.
class outcome_box {
public:
    ServiceDone callback()
    {
        // The callback captures this, so the box must be alive whenever it runs; the last result
        // written wins.
        return [this](ServiceResult r) {
            std::lock_guard lock(mutex_);
            result_ = std::move(r);
            changed_.notify_all();
        };
    }
    std::optional<ServiceResult> wait()
    {
        std::unique_lock lock(mutex_);
        // Gives up after 20 seconds and then returns an empty optional.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ServiceResult> result_;
};

// A service folder with the shipped template and a real tunvexserver in a
// path that needs escaping, a unit folder and a stand-in for /run/systemd/system.
class Registration : public ::testing::Test {
protected:
    Registration()
    {
        // The space and "%" in the folder force the escaping; the systemd-running folder serves as
        // the marker that systemd is present.
        folder = dir.path() / "tunvex 100%" / "service";
        fs::create_directories(folder);
        fs::copy_file(fs::path(TUNVEX_SOURCE_DIR) / "data/template-service.service",
                      folder / std::string(unit_template_name));
        fs::create_symlink(fs::path(TUNVEX_BIN_DIR) / "tunvexserver", folder / "tunvexserver");
        fs::create_directory(dir / "systemd-running");
        places.service_folder = folder;
        places.unit_folder = dir.path() / "units";
        places.scope = ServiceScope::system;
        places.systemd_marker = dir / "systemd-running";
    }

    ServiceResult run(void (ServiceInstaller::*operation)(ServiceDone))
    {
        // A new installer is made on each call from the fixture's places, so a scope set in a test
        // before run takes effect.
        ServiceInstaller installer(platform, places);
        outcome_box box;
        (installer.*operation)(box.callback());
        auto result = box.wait();
        EXPECT_TRUE(result) << "no outcome";
        // Without an outcome the test fails and run returns a failed result with "no outcome".
        return result.value_or(ServiceResult{false, "no outcome"});
    }

    fs::path unit() const { return places.unit_folder / std::string(unit_name); }

    test::temp_folder dir;
    fs::path folder;
    ServicePlaces places;
    DesktopPlatform platform;
};

TEST_F(Registration, InstallWritesTheUnitThenReloadsEnablesAndStarts)
{
    test::FakeBin bin;
    bin.add("systemctl");
    // The fake systemctl records each call's arguments.
    const ServiceResult result = run(&ServiceInstaller::install_service);
    EXPECT_TRUE(result.ok) << result.message;
    const std::string text = test::read_bytes(unit());
    const std::string folder_text = fs::absolute(folder).string();
    ASSERT_NE(folder_text.find("100%"), std::string::npos);
    std::string escaped = folder_text;
    // Only the one "%" in "100%" is doubled, matching what the unit must contain.
    escaped.replace(escaped.find('%'), 1, "%%");
    EXPECT_NE(text.find("ExecStart=\"" + escaped + "/tunvexserver\" --db \"" + escaped + "/relay.db\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
    // The unit has LF line ends only and no ".tmp" file remains; systemctl is called exactly
    // twice: reload first, then enable and start.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_FALSE(fs::exists(unit().string() + ".tmp"));
    EXPECT_EQ(bin.runs("systemctl"), (std::vector<std::vector<std::string>>{
                                         {"daemon-reload"}, {"enable", "--now", "tunvexserver.service"}}));
}

TEST_F(Registration, UserScopeAndUninstall)
{
    test::FakeBin bin;
    bin.add("systemctl");
    // User scope puts "--user" first in every systemctl call; uninstall disables and stops the
    // service, removes the unit, then reloads.
    places.scope = ServiceScope::user;
    ASSERT_TRUE(run(&ServiceInstaller::install_service).ok);
    EXPECT_NE(test::read_bytes(unit()).find("WantedBy=default.target\n"), std::string::npos);
    ASSERT_TRUE(run(&ServiceInstaller::uninstall_service).ok);
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_EQ(bin.runs("systemctl"), (std::vector<std::vector<std::string>>{
                                         {"--user", "daemon-reload"},
                                         {"--user", "enable", "--now", "tunvexserver.service"},
                                         {"--user", "disable", "--now", "tunvexserver.service"},
                                         {"--user", "daemon-reload"}}));
}

TEST_F(Registration, FailuresAreReported)
{
    test::FakeBin bin;
    // The fake exits 1 only when its first argument is "enable", so the reload succeeds and the
    // enable step fails.
    bin.add("systemctl", "[ \"$1\" = enable ] && exit 1");
    const ServiceResult refused = run(&ServiceInstaller::install_service);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("enable"), std::string::npos) << refused.message;

    fs::remove(folder / std::string(unit_template_name));
    EXPECT_FALSE(run(&ServiceInstaller::install_service).ok) << "no template";

    fs::remove(dir / "systemd-running");
    // The count is taken first so that only the calls of the install without systemd are compared.
    const auto runs_before = bin.runs("systemctl").size();
    const ServiceResult no_systemd = run(&ServiceInstaller::install_service);
    EXPECT_FALSE(no_systemd.ok);
    EXPECT_NE(no_systemd.message.find("systemd"), std::string::npos);
    EXPECT_EQ(bin.runs("systemctl").size(), runs_before) << "nothing to call without systemd";
}

TEST_F(Registration, GeneratedUnitPassesSystemdAnalyzeVerify)
{
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    {
        // bin lives only in this block, so it is destroyed before systemd-analyze runs.
        test::FakeBin bin;
        bin.add("systemctl");
        ASSERT_TRUE(run(&ServiceInstaller::install_service).ok);
    }
    const fs::path log = dir / "verify.log";
    const std::string command = "systemd-analyze verify '" + unit().string() + "' >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // verify also reports on units of the machine itself; only lines about
    // ours count.
    std::ifstream in(log);
    std::string line, ours;
    while (std::getline(in, line))
        if (line.find("tunvexserver") != std::string::npos)
            ours += line + "\n";
    EXPECT_TRUE(ours.empty()) << ours;
    // Beyond having no lines about our unit, verify must also exit 0.
    EXPECT_EQ(status, 0) << test::read_bytes(log);
}

}  // namespace
}  // namespace tunvex::servicemanager
