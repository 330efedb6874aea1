/*
 * Tests how a client record or config.ini becomes WorkingSettings, how relay addresses are listed
 * and parsed, and how HeadlessMappings turns [map...] sections and relay map lists into open,
 * keep_open and close steps. IniFile writes each test's text to a temporary file and deletes it
 * when it goes out of scope.
 */
#include "engine/engine_config.hpp"
#include "engine/headless_mappings.hpp"
#include "engine/relay_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tunvex {
namespace {

namespace fs = std::filesystem;

// Writes the given text to a fresh temporary .ini file named by process id and a counter, and
// removes the file on destruction.
class IniFile {
public:
    explicit IniFile(const std::string& text)
    {
        path_ = fs::temp_directory_path() / ("tunvex_engine_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++) + ".ini");
        std::ofstream(path_) << text;
    }
    ~IniFile() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    // Gives every IniFile in one process its own name, so several can be alive at once in the same
    // test.
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(EngineConfig, RecordDefaultsAreWrittenBack)
{
    tunvexservice::ForwardInfo live;
    int pending = 0;

    tunvexservice::ForwardInfo record;
    auto s = configure_from_record(record, live, pending);
    EXPECT_EQ(s.relay_addresses, std::vector<std::string>{"127.0.0.1:8109"});
    EXPECT_EQ(record.mapstartport, 50000);
    EXPECT_EQ(record.mapendport, 50120);
    EXPECT_EQ(s.map_first, 50000);
    EXPECT_EQ(s.map_end, 50120);
    EXPECT_EQ(live.mapendport, 50120) << "the record is copied into the live copy";

    record = {};
    record.mapstartport = 40000;
    record.hostip = "10.0.0.1";
    record.hostport = 9000;
    s = configure_from_record(record, live, pending);
    // The end is derived as start plus 120: 40000 + 120 = 40120.
    EXPECT_EQ(record.mapendport, 40120);
    EXPECT_EQ(s.relay_addresses, std::vector<std::string>{"10.0.0.1:9000"});
}

// The live record is passed as both arguments, as a caller refreshing from its live copy would do.
TEST(EngineConfig, RecordSharesPendingPortAndLiveCopy)
{
    tunvexservice::ForwardInfo live;
    tunvexservice::PortShareInfo share;
    share.port = 3389;
    live.portlist = {share};
    live.deviceid = "d1";
    live.pinginter = 7;
    live.accesstype = 2;

    int pending = 9100;
    auto s = configure_from_record(live, live, pending);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(live.hostport, 9100) << "the pending relay port is consumed into the record";
    EXPECT_EQ(s.relay_addresses, std::vector<std::string>{"127.0.0.1:9100"});
    EXPECT_TRUE(s.share_table.empty()) << "enableforward is off";
    EXPECT_EQ(s.ping_interval, 7);
    EXPECT_EQ(s.access_type, 2);

    live.enableforward = true;
    s = configure_from_record(live, live, pending);
    ASSERT_EQ(s.share_table.size(), 1u);
    EXPECT_EQ(s.share_table[0].port, 3389);
}

TEST(EngineConfig, IniFile)
{
    // "serviceport=3389,,22" yields three shares, and the empty middle item becomes port 0. A
    // pinginter that is not a number falls back to its default.
    IniFile ini("; comment\n[TunvexClient]\nhost=10.0.0.1:9000\nlocalport=41000\nid=abc\ngroupid=g\n"
                "devicename=box\nserviceport=3389,,22\nhostinlistenport=7000\npinginter=x\n");
    auto s = configure_from_ini(ini.path());
    EXPECT_EQ(s.relay_addresses, std::vector<std::string>{"10.0.0.1:9000"});
    EXPECT_EQ(s.map_first, 41000);
    // From an ini file the map range spans 1000 ports (41000 to 42000), not the record's 120.
    EXPECT_EQ(s.map_end, 42000);
    EXPECT_EQ(s.device_id, "abc");
    EXPECT_EQ(s.group_id, "g");
    EXPECT_EQ(s.device_name, "box");
    EXPECT_EQ(s.listen_port, 7000);
    EXPECT_EQ(s.ping_interval, 5) << "a value that is not an integer takes its default";
    // access_type comes out as 5 without any ini key for it, and each share gets access type 1
    // with no host address.
    EXPECT_EQ(s.access_type, 5);
    ASSERT_EQ(s.share_table.size(), 3u);
    EXPECT_EQ(s.share_table[0].port, 3389);
    EXPECT_EQ(s.share_table[1].port, 0);
    EXPECT_EQ(s.share_table[2].port, 22);
    for (const auto& share : s.share_table) {
        EXPECT_EQ(share.access_type, 1);
        EXPECT_TRUE(share.hostip.empty());
    }

    IniFile bare("[TunvexClient]\ngroupid=\n");
    s = configure_from_ini(bare.path());
    EXPECT_EQ(s.relay_addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(s.map_first, 50000);
    EXPECT_EQ(s.map_end, 51000);
    EXPECT_TRUE(s.device_id.empty());
    // complete_identity fills a missing device id with 16 characters; with no shares,
    // settings_line is just the DeviceId part.
    complete_identity(s);
    EXPECT_EQ(s.device_id.size(), 16u);
    EXPECT_EQ(settings_line(s), "DeviceId:" + s.device_id);
}

TEST(EngineConfig, IniFileShareFields)
{
    // Booleans accept "1", "0" and "false"; webdav values are read as written, including the
    // trailing slash of the folder.
    IniFile ini("[TunvexClient]\nenablewebdav=1\nwebdavfolder=/srv/share/\nwebdavport=8700\n"
                "maxallowwebdavwrite=20\nenablewebdavwrite=0\nenablewebdavdel=false\nenableaddwebdav=0\n");
    auto share = read_config_ini(ini.path()).file_share;
    EXPECT_TRUE(share.enablewebdav);
    EXPECT_EQ(share.webdavfolder, "/srv/share/");
    EXPECT_EQ(share.webdavport, 8700);
    EXPECT_EQ(share.maxallowwebdavwrite, 20);
    EXPECT_FALSE(share.enablewebdavwrite);
    EXPECT_FALSE(share.enablewebdavdel);
    EXPECT_FALSE(share.enableaddwebdav);

    // Missing or unreadable values take the client record's defaults.
    IniFile bare("[TunvexClient]\nwebdavport=abc\nenablewebdav=maybe\n");
    share = read_config_ini(bare.path()).file_share;
    // Both "abc" as a port and "maybe" as a boolean leave the share equal to a default-constructed
    // record.
    EXPECT_EQ(share, tunvexservice::ForwardInfo{});
}

TEST(EngineConfig, BrokenIniFilesThrow)
{
    // A wrong section name, an unclosed section header and a missing file each throw
    // std::runtime_error.
    IniFile other("[Other]\nhost=x\n");
    EXPECT_THROW(configure_from_ini(other.path()), std::runtime_error);
    IniFile broken("[TunvexClient\nhost=x\n");
    EXPECT_THROW(configure_from_ini(broken.path()), std::runtime_error);
    EXPECT_THROW(configure_from_ini("/nonexistent/config.ini"), std::runtime_error);
}

// Values that would split their field on the way to the relay (and, for the
// name, in every map list that repeats it) are refused where they are entered.
TEST(EngineConfig, IdentityValuesThatWouldSplitTheirFieldsAreRefused)
{
    const struct {
        std::string line;
        std::string error;  // empty: accepted
    } cases[] = {
        {"devicename=my nas", "config.ini: devicename holds a blank"},
        {"devicename=nas\t2", "config.ini: devicename holds a tab"},
        {"devicename=nas,2", "config.ini: devicename holds a comma"},
        {"groupid=my org", "config.ini: groupid holds a blank"},
        {"id=abc def", "config.ini: id holds a blank"},
        {"devicename=办公室-nas_2&x", ""},
        {"groupid=org,1", ""},  // never part of a list
        {"devicename=  nas  ", ""},  // the reader trims the value
    };
    // Refusals are matched only by the start of the message, so text after the field name may
    // change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        IniFile ini("[TunvexClient]\n" + c.line + "\n");
        if (c.error.empty()) {
            EXPECT_NO_THROW(configure_from_ini(ini.path()));
            continue;
        }
        try {
            configure_from_ini(ini.path());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

TEST(EngineConfig, SettingsLine)
{
    WorkingSettings s;
    s.device_id = "abc";
    s.share_table.resize(2);
    s.share_table[0].port = 3389;
    s.share_table[1].port = 22;
    // Each share adds ">>Service Port:" and its port after the DeviceId part, in table order.
    EXPECT_EQ(settings_line(s), "DeviceId:abc>>Service Port:3389>>Service Port:22");
}

TEST(EngineConfig, SeveralRelayAddresses)
{
    // A record: one address takes the port box's port as always (even when
    // it names one of its own); of several, only those without a port do.
    struct RecordCase {
        std::string hostip;
        int hostport;
        std::vector<std::string> addresses;
    };
    // A single address always gets the port appended, so "relay.example:7000" with 9000 becomes
    // "relay.example:7000:9000". Blanks do not split, and one trailing comma does not make a list.
    // In a real list, items are trimmed, empty ones are dropped, and only port-less ones get
    // hostport, or 8109 when it is 0.
    const RecordCase records[] = {
        {"", 0, {"127.0.0.1:8109"}},
        {"relay.example", 9000, {"relay.example:9000"}},
        {"relay.example:7000", 9000, {"relay.example:7000:9000"}},
        {" relay.example", 0, {" relay.example:8109"}},
        {"a.example,b.example:7000", 9000, {"a.example:9000", "b.example:7000"}},
        {"wss://a.example ,ws://[::1]:7,\t[::2],", 0, {"wss://a.example:8109", "ws://[::1]:7", "[::2]:8109"}},
        {"a.example b.example", 0, {"a.example b.example:8109"}},
        {"a.example,", 0, {"a.example,:8109"}},
        {"wss://a.example:443/ , b", 0, {"wss://a.example:443/", "b:8109"}},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.hostip);
        EXPECT_EQ(relay_addresses_of(c.hostip, c.hostport), c.addresses);
    }

    // Addresses from config.ini are split and trimmed, but no port is added to any of them.
    IniFile several("[TunvexClient]\nhost = 10.0.0.1:9000, wss://relay.example,10.0.0.2:9001 \n");
    EXPECT_EQ(configure_from_ini(several.path()).relay_addresses,
              (std::vector<std::string>{"10.0.0.1:9000", "wss://relay.example", "10.0.0.2:9001"}));
    IniFile empty("[TunvexClient]\nhost=\n");
    // An empty host stays as one empty address, which parse_relay_address later refuses.
    EXPECT_EQ(configure_from_ini(empty.path()).relay_addresses, std::vector<std::string>{""})
        << "reported as a malformed address, as before";
}

TEST(EngineConfig, RelayAddresses)
{
    struct Case {
        std::string address;
        std::string host;
        std::string port;  // empty: malformed
        bool tls = false;
    };
    const Case cases[] = {
        {"10.0.0.1:9000", "10.0.0.1", "9000"},
        {"wss://relay.example:8109", "relay.example", "8109", true},
        {"wss://relay.example", "relay.example", "443", true},
        {"wss://[::1]:9/", "::1", "9", true},
        {"ws://relay.example:8109", "relay.example", "8109"},
        {"ws://relay.example", "relay.example", "80"},
        {"wss://", "", ""},
        {"https://relay.example", "", ""},
        {"wss://relay.example/path", "", ""},
        {"10.0.0.1", "10.0.0.1", "80"},
        {"relay.example:8109", "relay.example", "8109"},
        {"[::1]:8109", "::1", "8109"},
        {"::1:8109", "", ""},
        {"host:port", "", ""},
        {"host:70000", "", ""},
        {":8109", "", ""},
        {"", "", ""},
        {"a/b:1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::string reason;
        auto ep = parse_relay_address(c.address, reason);
        // A refused address gives no endpoint and a non-empty reason.
        if (c.port.empty()) {
            EXPECT_FALSE(ep);
            EXPECT_FALSE(reason.empty());
        } else {
            ASSERT_TRUE(ep);
            EXPECT_EQ(ep->host, c.host);
            EXPECT_EQ(ep->port, c.port);
            EXPECT_EQ(ep->tls, c.tls);
        }
    }
}

// Builds one item of a relay map list: index, device, port and an optional host address.
protocol::MapEntry entry(int index, std::string device, int port, std::string hostip = "")
{
    protocol::MapEntry e;
    e.map_index = index;
    e.device_id = std::move(device);
    e.port = port;
    e.hostip = std::move(hostip);
    return e;
}

TEST(HeadlessMappings, SectionsAndMapLists)
{
    // [mapA] and [map-web] become mappings. [mapbad], which has no device line, is reported by
    // name, and [other] is ignored.
    IniFile ini("[TunvexClient]\nhost=x\n[mapA]\ndevice=dev2\nport=3389\nlocalport=41001\npassword=pw\nnetaccess=1\n"
                "[map-web]\ndevice=dev3\nport=80\nhostip=192.168.1.9\nlocalport=41002\n"
                "[mapbad]\nport=22\nlocalport=41003\n[other]\ndevice=x\n");
    auto read = read_config_ini(ini.path()).mappings;
    ASSERT_EQ(read.mappings.size(), 2u);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("[mapbad]"), std::string::npos);
    EXPECT_EQ(read.mappings[0].password, "pw");
    EXPECT_TRUE(read.mappings[0].network_access);
    // Without netaccess=1, network access stays off.
    EXPECT_FALSE(read.mappings[1].network_access);
    EXPECT_EQ(read.mappings[1].hostip, "192.168.1.9");

    HeadlessMappings mappings(read.mappings);
    using Kind = HeadlessMappings::Step::Kind;

    std::vector<std::string> missing;
    auto steps = mappings.on_map_list({entry(4, "dev2", 3389), entry(5, "dev3", 80)}, missing);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, Kind::open);
    EXPECT_EQ(steps[0].map_index, 4);
    EXPECT_EQ(steps[0].mapping->local_port, 41001);
    ASSERT_EQ(missing.size(), 1u) << "dev3:80 is listed without the host address the section asks for";
    EXPECT_NE(missing[0].find("[map-web]"), std::string::npos);

    // Asked for again on every list, so that a port that was busy opens
    // once it is free; the engine leaves a listening one alone.
    missing.clear();
    steps = mappings.on_map_list({entry(4, "dev2", 3389)}, missing);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, Kind::keep_open);
    EXPECT_EQ(steps[0].map_index, 4);
    EXPECT_TRUE(missing.empty()) << "reported once while it stays unlisted";

    // The same dev2:3389 under a new index, 6 instead of 4, first closes the old mapping and then
    // opens it again. dev3 now carries the expected host and opens on 41002.
    steps = mappings.on_map_list({entry(6, "dev2", 3389), entry(7, "dev3", 80, "192.168.1.9")}, missing);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, Kind::close);
    EXPECT_EQ(steps[1].kind, Kind::open);
    EXPECT_EQ(steps[1].map_index, 6);
    EXPECT_EQ(steps[2].kind, Kind::open);
    EXPECT_EQ(steps[2].map_index, 7);
    EXPECT_EQ(steps[2].mapping->local_port, 41002);
}

TEST(HeadlessMappings, ReconfigureClosesChangedAndRemovedSections)
{
    // The four sections differ only in name, port and local port, so each can be changed or
    // removed on its own.
    const IniMapping kept{"mapKept", "dev2", 22, "", 41001, "", false};
    const IniMapping changed{"mapChanged", "dev2", 80, "", 41002, "", false};
    const IniMapping removed{"mapRemoved", "dev2", 443, "", 41003, "", false};
    const IniMapping never_opened{"mapUnlisted", "dev9", 1, "", 41004, "", false};
    HeadlessMappings mappings({kept, changed, removed, never_opened});
    std::vector<std::string> missing;
    mappings.on_map_list({entry(1, "dev2", 22), entry(2, "dev2", 80), entry(3, "dev2", 443)}, missing);

    IniMapping new_password = changed;
    new_password.password = "new";
    const IniMapping added{"mapAdded", "dev2", 8080, "", 41005, "", false};
    // The returned list holds the local ports to close: those of sections that were opened and are
    // now changed or gone. A new password alone counts as a change, and 41001 stays because its
    // section is identical.
    EXPECT_EQ(mappings.reconfigure({kept, new_password, added}), (std::vector<int>{41002, 41003}))
        << "a section never opened has nothing to close";

    using Kind = HeadlessMappings::Step::Kind;
    const auto steps = mappings.on_map_list({entry(1, "dev2", 22), entry(2, "dev2", 80), entry(4, "dev2", 8080)}, missing);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, Kind::keep_open) << "an unchanged section keeps its state";
    EXPECT_EQ(steps[1].kind, Kind::open);
    EXPECT_EQ(steps[1].mapping->password, "new");
    EXPECT_EQ(steps[2].kind, Kind::open);
    EXPECT_EQ(steps[2].mapping->local_port, 41005);

    // Clearing every section closes all that are open: 41001, the reopened 41002, and the added
    // 41005. 41003 was already closed by the previous reconfigure.
    EXPECT_EQ(mappings.reconfigure({}), (std::vector<int>{41001, 41002, 41005}));
    // With no sections left, a map list produces no steps.
    EXPECT_TRUE(mappings.on_map_list({entry(1, "dev2", 22)}, missing).empty());
}

}  // namespace
}  // namespace tunvex
