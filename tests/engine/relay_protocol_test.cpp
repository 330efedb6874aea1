// The engine against a scripted relay: what it sends and how it handles
// what it receives.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tunvex::test {
namespace {

// Each test gets its own scripted relay and an engine harness built with quiet_timings(). The
// harness is declared after the relay, so it is destroyed first.
class RelayProtocol : public ::testing::Test {
protected:
    // Starts the engine on the record and waits for the relay's first "log:" text, which is the
    // registration. Tests that call start() therefore send nothing before the engine has
    // registered. The ASSERT ends the test if no registration arrives.
    void start(tunvexservice::ForwardInfo record)
    {
        h.start(std::move(record));
        log = relay.wait_text("log:");
        ASSERT_FALSE(log.empty());
    }

    // Everything sent before has been handled once this returns.
    void sync()
    {
        // Counts the "testcnt:" lines already printed before sending "test". With two such lines,
        // for example, the wait is for "testcnt:3", so an earlier count line can never satisfy it.
        const int before = h.count_lines("testcnt:");
        relay.send_text("test");
        ASSERT_TRUE(h.wait_line("testcnt:" + std::to_string(before + 1)));
    }

    ScriptedRelay relay;
    EngineHarness h{quiet_timings()};
    // The registration text that start() received, kept for tests that inspect it.
    std::string log;
};

// Each case uses a fresh relay and engine, so one case's registration cannot satisfy another's
// wait. The expected texts read "log:dev1", then the comma-joined shares, the group id, the device
// name, the ping interval and the access type, with "_" for an empty field. The share's password
// and access id never appear in the text.
TEST(RelayRegistration, Forms)
{
    tunvexservice::PortShareInfo rdp;
    rdp.port = 3389;
    rdp.access_type = 2;
    rdp.access_password = "secret";
    rdp.access_id = "x,y";
    rdp.hostname = "pc1";
    rdp.hostip = "192.168.1.5";
    tunvexservice::PortShareInfo ssh;
    ssh.port = 22;
    ssh.access_type = 1;

    // setup edits the record before start. file_share_runs is what the file-share status callback
    // answers.
    struct Case {
        std::string name;
        std::function<void(tunvexservice::ForwardInfo&)> setup;
        bool file_share_runs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bare", [](auto&) {}, false, "log:dev1 _ _ _ 5 0"},
        {"two shares",
         [&](auto& r) {
             // Shares are announced only with enableforward set. The "shares off" case sets a port
             // list without it and gets "_".
             r.enableforward = true;
             r.portlist = {rdp, ssh};
             r.groupid = "g1";
             r.devicename = "box";
             r.pinginter = 7;
             r.accesstype = 1;
         },
         false, "log:dev1 3389&2&0&0&pc1&192.168.1.5,22&1&0&0&& g1 box 7 1"},
        {"shares off", [&](auto& r) { r.portlist = {rdp}; }, false, "log:dev1 _ _ _ 5 0"},
        {"entry switched off",
         [&](auto& r) {
             r.enableforward = true;
             // This edits a copy, so rdp keeps disabled false for the cases that capture it by
             // reference.
             auto off = rdp;
             off.disabled = true;
             r.portlist = {off, ssh};
         },
         false, "log:dev1 22&1&0&0&& _ _ 5 0"},
        {"file share running", [](auto&) {}, true, "log:dev1 8600&1&0&0&& _ _ 5 0"},
        {"file share port already shared",
         [&](auto& r) {
             r.enableforward = true;
             // Port 8600 with access type 1 matches the entry the running file share adds, and the
             // expected text lists it once, not twice.
             auto web = ssh;
             web.port = 8600;
             r.portlist = {web};
         },
         true, "log:dev1 8600&1&0&0&& _ _ 5 0"},
        {"file share entry off", [](auto& r) { r.enableaddwebdav = false; }, true, "log:dev1 _ _ _ 5 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRelay relay;
        EngineHarness h(quiet_timings());
        // The callback is set before start, so the first registration already reflects the case's
        // file-share state.
        h.engine().set_file_share_status([runs = c.file_share_runs] { return runs; });
        auto record = record_for(relay.port());
        c.setup(record);
        h.start(record);
        // Every case waits for the first "log:" the relay receives, which is the registration made
        // at start.
        EXPECT_EQ(relay.wait_text("log:"), c.expected);
    }
}

// A replacement table goes through the same filter as the record. The disabled entry is missing
// both from the new announcement and from the stored table.
TEST_F(RelayProtocol, ReplacedShareTableLeavesOutEntriesSwitchedOff)
{
    start(record_for(relay.port()));
    tunvexservice::PortShareInfo off;
    off.port = 3389;
    off.access_type = tunvexservice::access_public;
    off.disabled = true;
    auto on = off;
    on.port = 22;
    on.disabled = false;
    // The registration from start() is already counted here. Passing the count to wait_text makes
    // only a "log:" sent by the replacement match.
    const auto before = relay.count();
    h.engine().replace_share_table({off, on});
    EXPECT_EQ(relay.wait_text("log:", 5s, before), "log:dev1 22&1&0&0&& _ _ 5 0");
    const auto table = h.engine().share_table();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].port, 22);
}

// The share's port is announced while it runs and withdrawn when it stops;
// a port the user shares himself stays.
TEST(RelayRegistration, FileSharePortFollowsTheShare)
{
    for (const bool user_shares_it : {false, true}) {
        SCOPED_TRACE(user_shares_it ? "user shares the port" : "port of the share only");
        ScriptedRelay relay;
        EngineHarness h(quiet_timings());
        // The test flips this flag while the engine reads it through the callback, hence the
        // atomic.
        std::atomic<bool> runs{false};
        h.engine().set_file_share_status([&runs] { return runs.load(); });
        auto record = record_for(relay.port());
        if (user_shares_it) {
            tunvexservice::PortShareInfo web;
            web.port = 8600;
            web.access_type = 1;
            record.enableforward = true;
            record.portlist = {web};
        }
        const std::string with = "log:dev1 8600&1&0&0&& _ _ 5 0";
        // When the user shares 8600 himself, all three announcements are identical. Stopping the
        // share does not withdraw his entry.
        const std::string without = user_shares_it ? with : "log:dev1 _ _ _ 5 0";
        h.start(record);
        EXPECT_EQ(relay.wait_text("log:"), without);
        runs = true;
        // reannounce() sends a new registration. Counting first keeps the wait from matching the
        // previous one.
        auto from = relay.count();
        h.engine().reannounce();
        EXPECT_EQ(relay.wait_text("log:", 5s, from), with);
        runs = false;
        from = relay.count();
        h.engine().reannounce();
        EXPECT_EQ(relay.wait_text("log:", 5s, from), without);
    }
}

TEST_F(RelayProtocol, MapListIsStoredNotifiedAndAnsweredWithOnePing)
{
    start(record_for(relay.port()));
    // The list has three lines. "9,short,1" has too few fields and is dropped, so two entries are
    // stored. The first entry's "_" and missing tail leave nettype 0 and hostip empty. In the
    // second entry, the eighth field becomes servicetype 3, the ninth becomes the hostname and the
    // tenth becomes the host IP.
    const std::string map = "map:\r\n7,abc,3389,2,_\r\n8,def,22,1,box,1,1,3,host,10.0.0.2\r\n9,short,1";
    relay.send_text(map);
    relay.send_text("map:\r\n7,abc,3389,2,_");
    // The sink records code 96013 once per map list. Waiting for two means both lists were
    // handled.
    ASSERT_TRUE(h.sink.wait_count(96013, 2));
    sync();

    auto texts = relay.texts();
    // Two lists arrived on this connection but only one "ping" was sent.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "ping"), 1) << "only the first map list of a connection";
    // The stored text is the raw latest list, here the shorter second one, not a merge.
    EXPECT_EQ(h.engine().map_list_text(), "map:\r\n7,abc,3389,2,_");

    relay.send_text(map);
    // A third notification means the full list has replaced the short one, so map_entries reflects
    // it.
    ASSERT_TRUE(h.sink.wait_count(96013, 3));
    auto entries = h.engine().map_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].map_index, 7);
    EXPECT_EQ(entries[0].device_id, "abc");
    EXPECT_EQ(entries[0].port, 3389);
    EXPECT_EQ(entries[0].access_type, 2);
    EXPECT_EQ(entries[0].nettype, 0);
    EXPECT_TRUE(entries[0].hostip.empty());
    EXPECT_EQ(entries[1].servicetype, 3);
    EXPECT_EQ(entries[1].hostname, "host");
    EXPECT_EQ(entries[1].hostip, "10.0.0.2");
}

// A field that is missing or not a number keeps its old value and ends the parse. For "cfg:12 x
// 5", only the upload limit becomes 12, and the 5 after "x" is not taken as the ping. "cfg:0 0 0"
// shows that zero is stored as a value, not treated as absent.
TEST_F(RelayProtocol, LimitsKeepValuesThatAreMissing)
{
    start(record_for(relay.port()));
    struct Step {
        std::string message;
        int up, down, ping;
    };
    const Step steps[] = {
        {"cfg:10 20 30", 10, 20, 30},
        {"cfg:11 21", 11, 21, 30},
        {"cfg:12 x 5", 12, 21, 30},
        {"cfg:", 12, 21, 30},
        {"cfg:0 0 0", 0, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.message);
        relay.send_text(s.message);
        // Synchronising after each step makes the counters reflect exactly that message.
        sync();
        const auto c = h.engine().counters();
        EXPECT_EQ(c.relay_upload_limit, s.up);
        EXPECT_EQ(c.relay_download_limit, s.down);
        EXPECT_EQ(c.relay_min_ping, s.ping);
    }
}

TEST_F(RelayProtocol, NoticesRecordsAndOperationCodes)
{
    std::vector<std::pair<std::string, int>> accessed;
    h.engine().set_access_recorder([&](const std::string& id, int type) { accessed.emplace_back(id, type); });
    auto record = record_for(relay.port());
    // The recorder receives this access type, 2, for "ope:96019 devX 7", not the 7 carried in the
    // message.
    record.accesstype = 2;
    start(record);

    // "toe:" and "suc:" become notices from the text after the first comma, keeping any later
    // commas ("done,more"). A text with no comma gives no notice.
    relay.send_text("toe:x,hello");
    relay.send_text("toe:no comma here");
    relay.send_text("suc:1,done,more");
    relay.send_text("gpf:g1 name 3 a b 1 pw 10 admin");
    relay.send_text("gps:g2 other 0  0 p 5 q");
    relay.send_text("gpa:g3 joined 2 xy 0 p 9 r");
    // The member list is kept as the raw text, prefix and line breaks included.
    relay.send_text("gpb:m1 1 1\r\nm2 0 3\r\n");
    relay.send_text("ope:96019 devX 7");
    // Codes without a device id are only notified. "ope:notanumber" and the unknown prefix change
    // nothing that is checked below.
    relay.send_text("ope:96003");
    relay.send_text("ope:notanumber");
    relay.send_text("unknown:1");
    sync();

    EXPECT_EQ(h.sink.notices(), (std::vector<std::string>{"hello", "done,more"}));
    const auto owned = h.engine().owned_group();
    EXPECT_EQ(owned.id, "g1");
    EXPECT_EQ(owned.desc, "a b");
    EXPECT_TRUE(owned.usepswd);
    EXPECT_EQ(owned.maxmember, 10);
    EXPECT_EQ(owned.adminpswd, "admin");
    EXPECT_EQ(h.engine().found_group().id, "g2");
    EXPECT_TRUE(h.engine().found_group().desc.empty());
    EXPECT_EQ(h.engine().joined_group().maxmember, 9);
    EXPECT_EQ(h.engine().member_list_text(), "gpb:m1 1 1\r\nm2 0 3\r\n");
    h.engine().clear_member_list_text();
    EXPECT_TRUE(h.engine().member_list_text().empty());
    EXPECT_EQ(h.sink.count(96019), 1);
    EXPECT_EQ(h.sink.count(96003), 1);
    // This is the code of the latest notification, 96003, which arrived after 96019.
    EXPECT_EQ(h.engine().last_notification_code(), 96003);
    ASSERT_EQ(accessed.size(), 1u);
    EXPECT_EQ(accessed[0], (std::pair<std::string, int>{"devX", 2}));
}

TEST_F(RelayProtocol, RepliesCutShortChangeNoRecord)
{
    start(record_for(relay.port()));
    relay.send_text("gpf:own name 1 d 1 * 5 *");
    relay.send_text("gps:fnd name 1 d 0 * 5 *");
    relay.send_text("gpa:jnd name 1 d 0 * 5 *");
    relay.send_text("gpb:m1 1 1\r\n");
    for (const char* prefix : {"gpf:", "gps:", "gpa:"})
        relay.send_text(std::string(prefix) + "new other 40 cut short");
    // A member list whose last line is incomplete is not stored, so the earlier list remains.
    relay.send_text("gpb:m1 1 1\r\nm2 0");
    sync();
    EXPECT_EQ(h.engine().owned_group().id, "own");
    EXPECT_EQ(h.engine().found_group().id, "fnd");
    EXPECT_EQ(h.engine().joined_group().id, "jnd");
    EXPECT_EQ(h.engine().member_list_text(), "gpb:m1 1 1\r\n");
}

TEST_F(RelayProtocol, ConfirmedLeaveClearsTheJoinedOrganization)
{
    start(record_for(relay.port()));
    relay.send_text("gpa:jnd name 1 d 0 * 5 *");
    sync();
    ASSERT_EQ(h.engine().joined_group().id, "jnd");
    // No window waits for the answer (the sink only records it).
    relay.send_text("ope:96012");
    sync();
    EXPECT_EQ(h.engine().joined_group().id, "");
    EXPECT_EQ(h.engine().joined_group().name, "name");
}

TEST_F(RelayProtocol, OddDataFramesAreCountedAndIgnored)
{
    start(record_for(relay.port()));
    sync();
    const auto before = h.engine().counters().received_bytes;
    // A 3-byte payload makes a 12-byte frame, which puts the header at 9 bytes. The "nobody" frame
    // is therefore 15 bytes.
    relay.send_binary(make_frame(3, 42, "abc"));  // 12 bytes, unknown tag
    relay.send_binary(std::string("\x01\x02\x03", 3));  // shorter than a header
    relay.send_binary(make_frame(1, 42, "nobody"));     // no such session
    sync();
    // Every frame is counted, even the ignored ones. The 4 is the "test" text sent by the second
    // sync(). The first sync's "test" was already in `before`, so 12 + 3 + 15 + 4 = 34 bytes.
    EXPECT_EQ(h.engine().counters().received_bytes, before + 12 + 3 + 15 + 4);
    EXPECT_TRUE(h.engine().connected());
}

TEST_F(RelayProtocol, OnlyTheExactRestartQueryRestarts)
{
    std::vector<std::string> queries;
    // The handler runs during the engine's message handling while the test reads the list at the
    // end, so both sides lock the mutex.
    std::mutex m;
    h.engine().set_query_handler([&](const std::string& q) {
        std::lock_guard lock(m);
        queries.push_back(q);
    });
    start(record_for(relay.port()));

    // A trailing space or any other text after "restart" does not restart. The handler still sees
    // every "qry:" message as received.
    relay.send_text("qry:restart ");
    relay.send_text("qry:status 1 2");
    sync();
    EXPECT_EQ(h.count_lines("restart..."), 0);
    EXPECT_EQ(relay.connections(), 1);

    // Counting before the restart lets the later wait match only the registration made by the new
    // connection.
    const auto before_restart = relay.count();
    relay.send_text("qry:restart");
    ASSERT_TRUE(h.wait_line("restart..."));
    // The close code arrives as the close record's data, "1000".
    EXPECT_TRUE(relay.wait([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& r) { return r.kind == Received::Kind::close && r.data == "1000"; });
    })) << "closed with code 1000";
    EXPECT_TRUE(h.wait_line("on close."));
    EXPECT_FALSE(relay.wait_text("log:", 3s, before_restart).empty()) << "and connected again";
    std::lock_guard lock(m);
    EXPECT_EQ(queries, (std::vector<std::string>{"qry:restart ", "qry:status 1 2", "qry:restart"}));
}

TEST_F(RelayProtocol, MalformedMessagesAreDropped)
{
    start(record_for(relay.port()));
    // Each message is malformed in a different way, such as an empty body, text where a number is
    // due, a number too large for its type, a negative length or too few fields. None of them may
    // end the connection or reconnect.
    const char* messages[] = {
        "prc:", "prc:abc 7 dev", "prc:1 x", "prc:18446744073709551616 7 dev", "sclose:", "sclose:-x",
        "close:99999999999999999999999", "cfg:-5 -5 -5", "err:", "err:1", "err:x 96000", "ope:", "ope:96022",
        "ope:96022 zz", "ope:96018", "gpf:", "gpf:x", "gpf:x y 99999 z", "gpf:x y -3 z", "gps:a b 5 abc",
        "gpb:", "toe:,", "suc:", "qry:", "map:", "map:\r\n", "map:\r\n,,,,", "map:\r\n1,2,3", "",
    };
    for (const char* m : messages)
        relay.send_text(m);
    // An empty binary frame is sent as well.
    relay.send_binary("");
    sync();
    EXPECT_TRUE(h.engine().connected());
    EXPECT_EQ(relay.connections(), 1);
    const auto c = h.engine().counters();
    EXPECT_EQ(c.relay_upload_limit, -5) << "stored as sent; a limit of 0 or below means none";
    // Of the "gp*" replies above, only the empty "gpf:" carries no fields at all. The rest fail
    // part way, and the found record still equals a default GroupInfo.
    EXPECT_EQ(h.engine().found_group(), Tunvex::GroupInfo{}) << "a record changes only with a whole reply";
    // The single empty notice comes from "toe:,", which has a comma followed by nothing. "suc:"
    // has no comma and gives none.
    EXPECT_EQ(h.sink.notices(), std::vector<std::string>{""});
}

// Keep-alive pings: on the first tick after the connection opened, then
// every ping interval, or every relay minimum when that is larger. A second
// of the interval lasts `unit` here, four ticks, as 250 ms ticks to 1 s pings.
TEST(RelayKeepAlive, FollowsThePingIntervalAndTheRelayMinimum)
{
    using namespace std::chrono;
    constexpr auto unit = 500ms;
    ScriptedRelay relay;
    auto timings = fast_timings();
    // One second of the ping interval lasts 500 ms here, and the timer ticks every 125 ms. That is
    // four ticks per second of the interval.
    timings.ping_unit = unit;
    timings.run_timer_period = unit / 4;
    EngineHarness h(timings);
    auto record = record_for(relay.port());
    // With an interval of 1, pings are one unit apart until the relay raises its minimum.
    record.pinginter = 1;
    h.start(record);
    ASSERT_FALSE(relay.wait_text("log:").empty());
    // The first thing the relay received marks when the connection opened.
    const auto opened = relay.received().front().at;

    auto pings_in = [](const std::vector<Received>& all, std::size_t from) {
        std::vector<steady_clock::time_point> at;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].kind == Received::Kind::ping)
                at.push_back(all[i].at);
        return at;
    };
    // Waits up to 10 s for at least n pings counted from index `from`, then returns the timestamps
    // of all pings seen from there.
    auto wait_pings = [&](std::size_t from, std::size_t n) {
        EXPECT_TRUE(relay.wait([&](const auto& all) { return pings_in(all, from).size() >= n; }, 10s));
        return pings_in(relay.received(), from);
    };
    // In units of the ping interval's second.
    auto gaps = [&](const std::vector<steady_clock::time_point>& at) {
        std::vector<double> out;
        for (std::size_t i = 1; i < at.size(); ++i)
            out.push_back(duration<double>(at[i] - at[i - 1]) / duration<double>(unit));
        return out;
    };

    auto first = wait_pings(0, 3);
    ASSERT_GE(first.size(), 3u);
    // The first ping must come within 0.6 unit (300 ms), so within the first ticks rather than
    // after a full interval.
    EXPECT_LT(first[0] - opened, unit * 3 / 5) << "the first tick sends at once";
    for (double g : gaps(first)) {
        // The 0.2 unit margin is less than one tick (0.25 unit), so a ping a tick early or late
        // fails.
        EXPECT_GT(g, 0.8);
        EXPECT_LT(g, 1.2);
    }

    const std::size_t mark = relay.count();
    // This sets the relay's minimum to 2, above the record's interval of 1, so the gaps double.
    // Starting from `mark` leaves out the pings sent before the change.
    relay.send_text("cfg:0 0 2");
    auto second = wait_pings(mark, 2);
    ASSERT_GE(second.size(), 2u);
    for (double g : gaps(second)) {
        EXPECT_GT(g, 1.8);
        EXPECT_LT(g, 2.2);
    }
}

}  // namespace
}  // namespace tunvex::test
