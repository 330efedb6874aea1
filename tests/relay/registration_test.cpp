// Log-in, re-announce, visibility of devices and their map lists.
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

// Adds nothing to RelayTest, so each test starts with its own relay over a fresh database and its
// own device event loop.
class Registration : public RelayTest {};

// A share item with both host fields as long as they may be.
std::string widest_share(int port)
{
    const std::string host(255, 'h');
    // Access 1 and both host fields at 255 bytes, the largest accepted; for example,
    // widest_share(7) is "7&1&0&0&", then 255 h, "&" and 255 h again.
    return std::to_string(port) + "&1&0&0&" + host + '&' + host;
}

std::string widest_shares(int count)
{
    std::string list;
    // The comma goes only between items, so 256 items give 255 commas and no leading one.
    for (int port = 1; port <= count; ++port)
        list += (list.empty() ? "" : ",") + widest_share(port);
    return list;
}

TEST_F(Registration, LoginAnswersCfgThenOwnMapList)
{
    TestDevice a(net, relay->port());
    // The second share has access 2 and an address, which share() places in the last field with
    // the host name left empty.
    ASSERT_TRUE(a.send("log:deva " + share(22) + ',' + share(3389, 2, "192.168.1.5") + " _ pc-a 5 0"));
    auto cfg = a.next();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->data, "cfg:0 0 5");
    auto map = a.next();
    ASSERT_TRUE(map);
    // map_lines drops the list's first line, so lines[0] is the first share.
    auto lines = map_lines(map->data);
    ASSERT_EQ(lines.size(), 2u) << map->data;
    // The sharing side finds its own services in its list to answer "prc:".
    EXPECT_EQ(lines[0], (std::vector<std::string>{lines[0][0], "deva", "22", "1", "pc-a", "1", "0", "0", "", ""}));
    // Field 2 is the port, 3 the access and 9 the address, which the relay keeps as announced.
    EXPECT_EQ(lines[1][2], "3389");
    EXPECT_EQ(lines[1][3], "2");
    EXPECT_EQ(lines[1][9], "192.168.1.5");
    // Index 0 means "not listed" to index_of, so a listed share must have a positive index.
    EXPECT_GT(std::stoi(lines[0][0]), 0);
    // Each share of a device gets an index of its own.
    EXPECT_NE(lines[0][0], lines[1][0]);
    EXPECT_NE(relay->log().find("login deva from 127.0.0.1:"), std::string::npos) << relay->log();
}

TEST_F(Registration, InvalidIdsAreRefusedWithNoticeAndClose)
{
    // Upper case, a dash and 65 characters are each refused.
    for (const std::string& id : std::vector<std::string>{"UPPER", "with-dash", std::string(65, 'a')}) {
        TestDevice d(net, relay->port());
        ASSERT_TRUE(d.send("log:" + id + " _ _ _ 5 0"));
        EXPECT_EQ(d.expect("toe:"), "toe:0,设备ID无效") << id;
        // The relay closes with code 1000 after sending the notice.
        EXPECT_EQ(d.wait_closed(), 1000) << id;
    }
    EXPECT_NE(relay->log().find("refused 127.0.0.1:"), std::string::npos);
}

TEST_F(Registration, MessagesBeforeLoginAreIgnored)
{
    TestDevice d(net, relay->port());
    // Each of these commands is ignored until the device has logged in.
    for (const char* m : {"requiremap", "prc:1 1 ", "gps:abc", "dvs:abc"})
        ASSERT_TRUE(d.send(m));
    // A binary data frame with tag 2 and session 1 is ignored as well.
    ASSERT_TRUE(d.send_frame(2, 1, "data"));
    EXPECT_FALSE(d.next(300ms)) << "the relay answered a message sent before login";
    // Ignoring the messages must not drop the connection either.
    EXPECT_FALSE(d.closed());
    // The same connection can still log in afterwards.
    d.login("dev1");
}

// What one registration may announce: a device over it is told why, the
// relay logs it, and nobody else hears of it.
TEST_F(Registration, MalformedOrOversizedRegistrationsAreRefusedWithTheReason)
{
    TestDevice watcher(net, relay->port());
    // The same setcfg the visibility test uses; afterwards the watcher hears of devices that log
    // in, as it later does for dev1.
    ASSERT_TRUE(watcher.send("qry:setcfg " + std::to_string(relay->port()) + " -1 1 0 0 5 0 0 "));
    ASSERT_EQ(watcher.expect("qry:"), "qry:setcfg");
    watcher.login("watcher");

    std::string many;
    // Item 257 is one over the limit of 256 shares.
    for (int port = 1; port <= 257; ++port)
        many += (many.empty() ? "" : ",") + share(port);
    const std::string malformed = "toe:0,注册信息格式错误（设备名称和组织ID中不能有空格）";
    // Each case holds the message sent, the notice expected back and the text the relay's refusal
    // log line must contain after ": ".
    const struct {
        std::string log;
        std::string notice;
        std::string reason;
    } cases[] = {
        {"log:", malformed, "malformed registration"},
        {"log:dev1", malformed, "malformed registration"},
        {"log:dev1 x&y _ _ 5 0", malformed, "malformed registration"},
        {"log:dev1 _ _ my nas 5 0", malformed, "malformed registration"},     // blank in the name
        {"log:dev1 _ my org _ 5 0", malformed, "malformed registration"},     // blank in the organization ID
        {"log:dev1 _ _ a 5 5 0", malformed, "malformed registration"},        // ... that still leaves numbers
        {"log:dev1 _ _ pc,1 5 0", "toe:0,设备名称中不能有逗号", "device name with a comma"},
        {"log:dev1 _ _ " + std::string(65, 'n') + " 5 0", "toe:0,设备名称过长（最多64字节）", "device name of 65 bytes"},
        {"log:dev1 _ " + std::string(65, 'g') + " _ 5 0", "toe:0,组织ID过长（最多64字节）", "group id of 65 bytes"},
        {"log:dev1 " + many + " _ _ 5 0", "toe:0,共享端口过多（最多256个）", "257 shared ports"},
        {"log:dev1 " + share(22, 1, std::string(256, 'h')) + " _ _ 5 0",
         "toe:0,共享端口的主机名或地址过长（最多255字节）", "host name or address of port 22 over 255 bytes"},
    };
    for (const auto& c : cases) {
        // The trace is cut to 40 characters so the long cases stay readable in failures.
        SCOPED_TRACE(c.log.substr(0, 40));
        TestDevice d(net, relay->port());
        ASSERT_TRUE(d.send(c.log));
        EXPECT_EQ(d.expect("toe:"), c.notice);
        EXPECT_EQ(d.wait_closed(), 1000);
        // The relay logs before it answers.
        const std::string log = relay->log();
        // Cases run one at a time and each waits for the close, so the last refusal line belongs
        // to the current case.
        const auto last = log.rfind("refused 127.0.0.1:");
        ASSERT_NE(last, std::string::npos) << log;
        // When the line has no newline, find gives npos and substr takes the rest of the log.
        const std::string line = log.substr(last, log.find('\n', last) - last);
        EXPECT_NE(line.find(": " + c.reason), std::string::npos) << line;
    }
    // Had any refused device been registered, the watcher would have received a map list.
    EXPECT_TRUE(watcher.quiet("map:")) << "a refused device reached other devices' map lists";

    // A device already logged in that re-announces beyond the limits is
    // refused the same way and goes offline.
    TestDevice d(net, relay->port());
    d.login("dev1");
    // Unlike the refused devices, a successful login reaches the watcher.
    EXPECT_FALSE(watcher.expect("map:").empty());
    ASSERT_TRUE(d.send("log:dev1 _ _ pc,1 5 0"));
    EXPECT_EQ(d.expect("toe:"), "toe:0,设备名称中不能有逗号");
    EXPECT_EQ(d.wait_closed(), 1000);
    const auto lines = map_lines(watcher.expect("map:"));
    ASSERT_EQ(lines.size(), 1u);
    // dev1 stays listed with index 0 and field 5 at "0", as an offline device does in the
    // visibility test, and field 4 keeps the name "_" from its accepted login.
    EXPECT_EQ(lines[0], (std::vector<std::string>{"0", "dev1", "0", "0", "_", "0", "0", "0", "", ""}));
}

TEST_F(Registration, RegistrationsAtTheLimitsAreAccepted)
{
    TestDevice d(net, relay->port());
    // Each of the two leading characters takes three bytes in UTF-8, so 6 + 58 gives the 64-byte
    // limit.
    const std::string name = "名称" + std::string(58, 'n');  // 64 bytes of UTF-8
    const auto lines = map_lines(d.login("dev1", widest_shares(256), std::string(64, 'g'), 0, name));
    // All 256 widest shares come back, one line each.
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines[255][4], name);
    // Fields 8 and 9 keep both 255-byte hosts uncut.
    EXPECT_EQ(lines[255][8], std::string(255, 'h'));
    EXPECT_EQ(lines[255][9], std::string(255, 'h'));
}

// Every device that sees many others gets a map list that stays under its
// byte limit (well under what an engine accepts), and the relay says so once.
TEST_F(Registration, MapListsStopAtTheirByteLimit)
{
    TestDevice watcher(net, relay->port());
    ASSERT_TRUE(watcher.send("qry:setcfg " + std::to_string(relay->port()) + " -1 1 0 0 5 0 0 "));
    ASSERT_EQ(watcher.expect("qry:"), "qry:setcfg");
    watcher.login("watcher");

    // Eight devices at the limits announce about 1.2 MB of map-list lines.
    const std::string shares = widest_shares(256);
    // Each device disconnects at the end of its iteration but stays listed, as offline devices do.
    for (int i = 0; i < 8; ++i) {
        TestDevice d(net, relay->port());
        d.login("big" + std::to_string(i), shares, "_", 0, std::string(64, 'n'));
    }
    const std::string map = watcher.current_map();
    // 1024 × 1024 = 1048576, the figure the relay writes in its log line.
    const std::size_t limit = 1024 * 1024;
    EXPECT_LE(map.size(), limit);
    // A line here carries over 510 bytes of hosts alone, so a cut made only between whole lines
    // lands within 1000 bytes of the limit.
    EXPECT_GT(map.size(), limit - 1000) << "the list is filled up to the limit";
    const auto lines = map_lines(map);
    for (const auto& line : lines)
        ASSERT_EQ(line.size(), 10u);
    EXPECT_EQ(lines.front()[1], "big0");
    // 8 × 256 = 2048 lines announced; fewer are sent.
    EXPECT_LT(lines.size(), 8u * 256);

    const std::string log = relay->log();
    const std::string cut = "map list of watcher cut at 1048576 bytes";
    const auto first = log.find(cut);
    ASSERT_NE(first, std::string::npos) << log.substr(0, 4000);
    // A second find from just after the first hit shows the message is logged only once.
    EXPECT_EQ(log.find(cut, first + 1), std::string::npos) << "logged once, not at every list";
}

// Devices stored before registrations were bounded cannot swell map lists
// once the relay restarts either.
TEST(RegistrationStored, OversizedDevicesFromTheDatabaseAreCutToTheLimits)
{
    TempDir dir;
    {
        // The store lives in its own scope so it is closed before the relay opens the same file.
        SqliteStore store((dir.path() / "relay.db").string());
        RelaySettings settings = store.settings();
        // With devices visible, the watcher sees the stored device without any setcfg.
        settings.devices_visible = true;
        store.save_settings(settings);
        StoredDevice bloated;
        bloated.id = "bloated";
        // Seen lately: devices gone for longer than the retention are not listed at all.
        bloated.last_seen = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Over 2000 bytes with commas; the relay must cut it to 64 bytes, which also removes the
        // commas.
        bloated.name = std::string(1000, 'x') + ",1," + std::string(1000, 'y');
        std::vector<protocol::ShareAnnouncement> shares;
        for (int port = 1; port <= 2100; ++port)
            shares.push_back({port, 1, 0, 0, port == 1 ? std::string(300, 'h') : "", ""});
        store.save_device(bloated, shares);
    }
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice watcher(net, relay.port());
    const std::string map = watcher.login("watcher");
    const auto lines = map_lines(map);
    // Port 1 is dropped for its host, and ports 2 to 257 fill the 256 places.
    ASSERT_EQ(lines.size(), 256u) << "shares past the limit and the one with an over-long host are dropped";
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 10u);
        EXPECT_EQ(line[1], "bloated");
        EXPECT_EQ(line[4], std::string(64, 'x'));
        // Field 5 is "0" because the device was loaded from the database and never connected.
        EXPECT_EQ(line[5], "0");
    }
    EXPECT_EQ(lines.front()[2], "2");
    EXPECT_TRUE(relay.wait_log("1 stored device(s) announced more than a registration may")) << relay.log();
}

TEST_F(Registration, DeviceLimitRefusesTheDeviceOverTheLimit)
{
    // The relay is stopped first so that the settings can be written to its database.
    relay.reset();
    {
        SqliteStore store((dir.path() / "relay.db").string());
        RelaySettings s = store.settings();
        s.device_limit = 1;
        store.save_settings(s);
    }
    // The new relay reads the limit of one device when it starts.
    relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestDevice a(net, relay->port());
    a.login("deva");
    TestDevice b(net, relay->port());
    ASSERT_TRUE(b.send("log:devb _ _ _ 5 0"));
    EXPECT_EQ(b.expect("toe:"), "toe:0,服务器设备数已达上限");
    EXPECT_EQ(b.wait_closed(), 1000);
    // The device already online may come back on a new connection.
    TestDevice a2(net, relay->port());
    // deva already counts toward the limit, so a second connection under the same id is accepted.
    a2.login("deva");
}

TEST_F(Registration, LogoutThenCloseEndsAtOnce)
{
    TestDevice watcher(net, relay->port());
    watcher.login("watcher");
    TestDevice d(net, relay->port());
    d.login("leaving");
    ASSERT_TRUE(d.send("logout"));
    const auto start = std::chrono::steady_clock::now();
    // The relay completes the close handshake without waiting for any time-out.
    EXPECT_TRUE(d.close_handshake(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(relay->wait_log("logout leaving from")) << relay->log();
}

TEST_F(Registration, SameIdOnANewConnectionTakesOver)
{
    TestDevice old(net, relay->port());
    old.login("deva");
    TestDevice fresh(net, relay->port());
    fresh.login("deva");
    // The older connection is closed normally with code 1000.
    EXPECT_EQ(old.wait_closed(), 1000);
    EXPECT_FALSE(fresh.closed());
    // The newer connection is the device now.
    ASSERT_TRUE(fresh.send("requiremap"));
    EXPECT_FALSE(fresh.expect("map:").empty());
}

TEST_F(Registration, VisibleDevicesSeeEachOtherAndOfflineOnesStayListed)
{
    TestDevice a(net, relay->port());
    ASSERT_TRUE(a.send("qry:setcfg " + std::to_string(relay->port()) + " -1 1 0.000000 0.000000 5 0.000000 0.000000 "));
    EXPECT_EQ(a.expect("qry:"), "qry:setcfg");
    a.login("deva", share(22));
    std::string b_map;
    {
        TestDevice b(net, relay->port());
        // "_" announces no shares.
        b_map = b.login("devb", "_");
        // B sees A's service; A learns about B (a device without services
        // still gets one line, index and port 0).
        EXPECT_NE(index_of(b_map, "deva", 22), 0);
        auto pushed = map_lines(a.expect("map:"));
        ASSERT_EQ(pushed.size(), 2u);
        // devb is online, so field 5 is "1", and it has no service, so index and port are 0.
        EXPECT_EQ(pushed[1], (std::vector<std::string>{"0", "devb", "0", "0", "_", "1", "0", "0", "", ""}));
    }
    // Once b's connection ends, a receives a new list in which devb is offline but still listed.
    auto after = map_lines(a.expect("map:"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1][1], "devb");
    EXPECT_EQ(after[1][5], "0");
    EXPECT_TRUE(relay->wait_log("logout devb")) << relay->log();

    // A grouped device is not seen through the public rule.
    TestDevice c(net, relay->port());
    auto c_map = c.login("devc", share(80), "somegroup");
    // c sees only its own line, and a hears nothing of c.
    EXPECT_EQ(map_lines(c_map).size(), 1u) << c_map;
    EXPECT_TRUE(a.quiet("map:"));
}

TEST_F(Registration, ReannounceReplacesSharesAndKeepsIndexes)
{
    TestDevice a(net, relay->port());
    TestDevice b(net, relay->port());
    b.login("devb");
    auto map = a.login("deva", share(22) + ',' + share(80));
    const int i22 = index_of(map, "deva", 22);
    const int i80 = index_of(map, "deva", 80);
    // With dvs: b adds deva; ope:96014 is the same answer that accepts devb in the added-devices
    // test.
    ASSERT_TRUE(b.send("dvs:deva"));
    EXPECT_EQ(b.expect("ope:"), "ope:96014");
    // The added device's share shows with the same index for b as for deva itself.
    EXPECT_EQ(index_of(b.expect("map:"), "deva", 80), i80);

    // Re-announcing replaces the list: 22 is withdrawn, 80 stays and 443 is new.
    ASSERT_TRUE(a.send("log:deva " + share(80) + ',' + share(443) + " _ _ 5 0"));
    auto own = a.expect("map:");
    EXPECT_EQ(index_of(own, "deva", 80), i80);
    EXPECT_EQ(index_of(own, "deva", 22), 0);
    const int i443 = index_of(own, "deva", 443);
    // A new share gets an index above every one handed out so far.
    EXPECT_GT(i443, std::max(i22, i80));
    auto seen = b.expect("map:");
    EXPECT_EQ(index_of(seen, "deva", 443), i443);
    EXPECT_EQ(index_of(seen, "deva", 22), 0);
    // Reannouncing sends no second "cfg:".
    EXPECT_TRUE(a.quiet("cfg:"));
    // The index of the withdrawn share comes back with the share.
    ASSERT_TRUE(a.send("log:deva " + share(22) + " _ _ 5 0"));
    // Re-announcing 22 brings back its earlier index instead of handing out a new one.
    EXPECT_EQ(index_of(a.expect("map:"), "deva", 22), i22);
}

TEST_F(Registration, AddedDevicesAndTheirAnswers)
{
    TestDevice a(net, relay->port());
    TestDevice b(net, relay->port());
    TestDevice closed_dev(net, relay->port());
    a.login("deva");
    b.login("devb", share(22));
    // devc logs in with access mode 2.
    closed_dev.login("devc", share(23), "_", 2);
    const std::pair<std::string, std::string> cases[] = {
        {"dvs:nosuchdevice", "ope:96015"},
        {"dvs:deva", "ope:96015"},  // itself
        {"dvs:devc", "ope:96021"},  // access mode 2
        {"dvs:devb", "ope:96014"},
    };
    for (const auto& [command, answer] : cases) {
        ASSERT_TRUE(a.send(command));
        EXPECT_EQ(a.expect("ope:"), answer) << command;
    }
    // devb's share is listed for a, and devc's is absent because adding devc was refused.
    auto map = a.expect("map:");
    EXPECT_NE(index_of(map, "devb", 22), 0);
    EXPECT_EQ(index_of(map, "devc", 23), 0);
    // Seeing is one way: B does not see A because A added B.
    ASSERT_TRUE(b.send("requiremap"));
    // b's list holds only its own line.
    EXPECT_EQ(map_lines(b.expect("map:")).size(), 1u);
}

TEST(RegistrationIdle, SilentDeviceIsDisconnectedAndKeepAliveCounts)
{
    TempDir dir;
    RelayOptions options = fast_options();
    options.timing.idle_unit = 50ms;  // 5 s pings: (3 × 5 + 5) × 50 ms = 1 s of silence
    TestRelay relay(dir.path() / "relay.db", options);
    TestNet net;
    TestDevice silent(net, relay.port());
    TestDevice talking(net, relay.port());
    silent.login("silent");
    talking.login("talking");
    const auto start = std::chrono::steady_clock::now();
    // talking pings every 100 ms while silent sends nothing, for at most 8 seconds.
    while (!silent.closed() && std::chrono::steady_clock::now() - start < 8s) {
        net.run_for(100ms);
        ASSERT_TRUE(talking.ping());
    }
    EXPECT_TRUE(silent.closed());
    // 100 ms below the one-second limit leaves room for timer jitter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "closed before its limit";
    EXPECT_FALSE(talking.closed());
    // An idle disconnect is logged as a logout.
    EXPECT_TRUE(relay.wait_log("logout silent from 127.0.0.1")) << relay.log();
}

}  // namespace
}  // namespace tunvex::relay::test
