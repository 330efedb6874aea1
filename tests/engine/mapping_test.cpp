// Mapped connections through a scripted relay: the mapping side (local
// listener and sessions) and the sharing side (access check and service
// connections), their close protocols, ordering and pacing.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <set>

namespace tunvex::test {
namespace {


int count_text(const ScriptedRelay& relay, const std::string& text)
{
    auto texts = relay.texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

class Mapping : public ::testing::Test {
protected:
    void start(tunvexservice::ForwardInfo record)
    {
        h.start(std::move(record));
        ASSERT_FALSE(relay.wait_text("log:").empty());
        ASSERT_TRUE(h.sink.wait_count(96023, 1));
    }

    void sync()
    {
        const int before = h.count_lines("testcnt:");
        relay.send_text("test");
        ASSERT_TRUE(h.wait_line("testcnt:" + std::to_string(before + 1)));
    }

    // Opens a mapping on a free local port and waits for its listener.
    unsigned short map(int map_index, const std::string& password = "", bool network = false)
    {
        const auto port = free_port();
        const auto before = h.engine().counters().listeners;
        h.engine().open_mapping(port, map_index, password, network);
        EXPECT_TRUE(h.wait_listeners(before + 1));
        return port;
    }

    // Added to the engine's clock: a test steps past a time window without waiting.
    std::atomic<std::int64_t> clock_skip_ms{0};
    ScriptedRelay relay;
    EngineHarness h{skippable(quiet_timings(), clock_skip_ms)};

private:
    static EngineTimings skippable(EngineTimings t, std::atomic<std::int64_t>& skip)
    {
        t.clock = [&skip] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + skip.load();
        };
        return t;
    }
};

TEST_F(Mapping, SessionCarriesDataAndClosesWithOneNotice)
{
    start(record_for(relay.port()));
    const auto port = map(9, "pw");

    LocalClient client(port);
    ASSERT_TRUE(client.connected());
    const auto prc = relay.wait_text("prc:");
    ASSERT_FALSE(prc.empty());
    const auto id = session_id_of(prc);
    EXPECT_EQ(prc, "prc:" + std::to_string(id) + " 9 pw");
    EXPECT_EQ(h.engine().counters().sent_bytes, prc.size()) << "the request counts as sent traffic";

    client.send("hello relay");
    ASSERT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, 2, id) == "hello relay"; }));
    EXPECT_EQ(h.engine().counters().sent_bytes, prc.size() + 11 + 18) << "a frame counts its data plus 18";

    relay.send_binary(make_frame(1, id, "hello program"));
    EXPECT_EQ(client.read(13), "hello program");

    client.close();
    EXPECT_EQ(relay.wait_text("sclose:"), "sclose:" + std::to_string(id));
    EXPECT_TRUE(h.wait_line("Socket read EOF: " + std::to_string(id)));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count_text(relay, "sclose:" + std::to_string(id)), 1);
    EXPECT_EQ(h.engine().counters().sessions, 0u);
}

TEST_F(Mapping, CloseFromTheRelaySendsNothingBack)
{
    start(record_for(relay.port()));
    const auto port = map(9);
    LocalClient client(port);
    const auto prc = relay.wait_text("prc:");
    ASSERT_FALSE(prc.empty());
    EXPECT_TRUE(prc.ends_with(" 9 ")) << "an empty password leaves a trailing blank";
    const auto id = session_id_of(prc);

    relay.send_binary(make_frame(1, id, "last words"));
    relay.send_text("close:" + std::to_string(id));
    EXPECT_EQ(client.read(10), "last words") << "data before the close still arrives";
    EXPECT_TRUE(client.wait_closed());
    sync();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(relay.wait_text("sclose:", 100ms), "");
    EXPECT_EQ(h.engine().counters().sessions, 0u);
}

TEST_F(Mapping, DroppedSessionKeepsForwardingUntilItsProgramCloses)
{
    std::vector<int> forgotten;
    h.engine().set_access_password_forgetter([&](int index) { forgotten.push_back(index); });
    start(record_for(relay.port()));
    const auto port = map(4, "wrong");
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));

    relay.send_text("err:" + std::to_string(id) + " 96000");
    sync();
    EXPECT_EQ(forgotten, std::vector<int>{4}) << "a wrong password is forgotten";
    EXPECT_EQ(h.engine().counters().sessions, 1u) << "and the session may go on";

    relay.send_text("ope:96022 " + std::to_string(id));
    ASSERT_TRUE(h.sink.wait_count(96022, 1));
    EXPECT_EQ(h.engine().counters().sessions, 0u);
    relay.send_binary(make_frame(1, id, "lost"));
    EXPECT_EQ(client.read(4, 300ms), "") << "data for a dropped session is not delivered";
    client.send("still up");
    EXPECT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, 2, id) == "still up"; }));
    client.close();
    EXPECT_EQ(relay.wait_text("sclose:"), "sclose:" + std::to_string(id));
}

TEST_F(Mapping, AnyOtherRefusalEndsTheSession)
{
    std::vector<int> forgotten;
    h.engine().set_access_password_forgetter([&](int index) { forgotten.push_back(index); });
    start(record_for(relay.port()));
    const auto port = map(6, "pw");
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));
    relay.send_text("err:" + std::to_string(id) + " 96020");
    EXPECT_TRUE(client.wait_closed()) << "the local program is not kept waiting";
    sync();
    EXPECT_EQ(h.engine().counters().sessions, 0u);
    EXPECT_TRUE(forgotten.empty()) << "the password was not the reason";
    EXPECT_EQ(relay.wait_text("sclose:", 200ms), "") << "the relay ended the route already";
}

TEST_F(Mapping, SessionIdsAreUnique)
{
    start(record_for(relay.port()));
    const auto port = map(3);
    std::vector<std::unique_ptr<LocalClient>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(std::make_unique<LocalClient>(port));
    ASSERT_TRUE(relay.wait([](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.data.starts_with("prc:"); }) == 20;
    }));
    std::set<std::uint64_t> ids;
    for (const auto& t : relay.texts())
        if (t.starts_with("prc:"))
            ids.insert(session_id_of(t));
    EXPECT_EQ(ids.size(), 20u);
}

TEST_F(Mapping, ClosingAMappingEndsItsSessionsAndPort)
{
    start(record_for(relay.port()));
    const auto port = map(3);
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));
    h.engine().close_mapping(port);
    EXPECT_EQ(relay.wait_text("sclose:"), "sclose:" + std::to_string(id));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_TRUE(h.wait_listeners(0));
    EXPECT_FALSE(LocalClient(port).connected());

    // The engine closed the connection first, so it lingers in TIME_WAIT on
    // this port: mapping the same port again must still work at once.
    EXPECT_TRUE(h.engine().is_port_free(port, 3));
    h.engine().open_mapping(port, 3, "", false);
    EXPECT_TRUE(h.wait_listeners(1));
    EXPECT_TRUE(LocalClient(port).connected());
}

TEST_F(Mapping, BindFailureOnlyFailsThatMapping)
{
    start(record_for(relay.port()));
    const auto good = map(1);
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::acceptor taken(ctx, {boost::asio::ip::tcp::v4(), 0});
    const auto busy = taken.local_endpoint().port();
    EXPECT_FALSE(h.engine().is_port_free(busy, 2));
    h.engine().open_mapping(busy, 2, "", false);
    EXPECT_TRUE(h.wait_line("listen error: port " + std::to_string(busy)));
    EXPECT_EQ(h.engine().counters().listeners, 1u);
    EXPECT_TRUE(h.engine().connected());
    EXPECT_TRUE(LocalClient(good).connected());
}

// Cut to 16 bits these would listen on another port (97786 on 32250) or on
// any free one (0, 65536).
TEST_F(Mapping, PortsOutsideTheTcpRangeAreRefused)
{
    start(record_for(relay.port()));
    for (int port : {0, -1, 65536, 97786}) {
        h.engine().open_mapping(port, 4, "", false);
        EXPECT_TRUE(h.wait_line("listen error: port " + std::to_string(port) + " is not a TCP port")) << port;
    }
    EXPECT_EQ(h.engine().counters().listeners, 0u);
}

// A local program that does not read: its unwritten data grows until the
// engine holds back the relay connection, and nothing is lost once it reads.
TEST_F(Mapping, SlowProgramHoldsBackTheRelayAndLosesNothing)
{
    start(record_for(relay.port()));
    const auto port = map(2);
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));

    std::string sent;
    for (int i = 0; i < 320; ++i) {
        std::string chunk(64 * 1024, static_cast<char>('a' + i % 26));
        chunk[0] = static_cast<char>(i);
        sent += chunk;
        relay.send_binary(make_frame(1, id, chunk));
    }
    ASSERT_TRUE(h.wait_line("relay reads paused: local connection " + std::to_string(id)));
    EXPECT_EQ(h.engine().counters().relay_read_stalls, 1u);

    const auto got = client.read(sent.size(), 20s);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the stream arrives whole and in order";
    EXPECT_TRUE(h.wait_line("relay reads resumed"));
    sync();
}

// Loopback-only mappings refuse a client that comes from another address of
// this machine; network access lets it in.
TEST_F(Mapping, LoopbackOnlyUnlessNetworkAccess)
{
    std::string lan;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (auto* a = list; a; a = a->ifa_next)
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
                auto address = boost::asio::ip::address_v4(
                    ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
                if (!address.is_loopback()) {
                    lan = address.to_string();
                    break;
                }
            }
        freeifaddrs(list);
    }
    if (lan.empty())
        GTEST_SKIP() << "no address besides loopback";

    start(record_for(relay.port()));
    const auto port = map(5);
    auto from_lan = [&] {
        boost::asio::io_context ctx;
        boost::asio::ip::tcp::socket s(ctx);
        s.connect({boost::asio::ip::make_address(lan), port});
        char c;
        boost::system::error_code ec;
        s.read_some(boost::asio::buffer(&c, 1), ec);  // the engine closes it, or the test's relay sends nothing
        return ec;
    };
    EXPECT_EQ(from_lan(), boost::asio::error::eof);
    sync();
    EXPECT_EQ(relay.wait_text("prc:", 100ms), "");

    h.engine().update_mapping(port, "", true);
    std::thread lan_client([&] {
        boost::asio::io_context ctx;
        boost::asio::ip::tcp::socket s(ctx);
        s.connect({boost::asio::ip::make_address(lan), port});
        std::this_thread::sleep_for(500ms);
    });
    EXPECT_FALSE(relay.wait_text("prc:").empty());
    lan_client.join();
}

// ---- Sharing side ----

class Sharing : public Mapping {
protected:
    void SetUp() override
    {
        start(record_sharing(relay.port(), echo.port()));
        relay.send_text("map:\r\n7,dev1," + std::to_string(echo.port()) + ",1,_");
        ASSERT_TRUE(h.sink.wait_count(96013, 1));
    }

    void share(int type, const std::string& password = "", const std::string& ids = "", const std::string& host = "")
    {
        tunvexservice::PortShareInfo s;
        s.port = echo.port();
        s.access_type = type;
        s.access_password = password;
        s.access_id = ids;
        s.hostip = host;
        h.engine().replace_share_table({s});
    }

    // True when the service answered a frame of this session with its echo.
    bool echoes(std::uint64_t id, const std::string& text)
    {
        const auto before = frame_data(relay.received(), 1, id);
        relay.send_binary(make_frame(2, id, text));
        return relay.wait([&](const auto& all) { return frame_data(all, 1, id) == before + text; }, 3s);
    }

    EchoService echo;
};

TEST_F(Sharing, WrongAccessPasswordsAreLimitedPerRequestingDevice)
{
    share(2, "pw");
    std::uint64_t id = 3000;
    auto request = [&](const std::string& device, const std::string& password) {
        ++id;
        relay.send_text("prc:" + std::to_string(id) + " 7 " + device + " " + password);
        return id;
    };
    auto refused = [&](std::uint64_t session) {
        return relay.wait_text("err:" + std::to_string(session)) == "err:" + std::to_string(session) + " 96000";
    };
    // Right passwords do not count: a program may open many connections at once.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(echoes(request("devA", "pw"), "ok")) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(refused(request("devA", "guess" + std::to_string(i)))) << i;
    // Past five wrong tries in a minute even the right password is refused, unchecked.
    const int accepted = echo.accepted();
    EXPECT_TRUE(refused(request("devA", "pw")));
    EXPECT_EQ(echo.accepted(), accepted);
    // Another device is not held back by devA's guessing.
    EXPECT_TRUE(echoes(request("devB", "pw"), "b"));
    // A minute after the first wrong try, devA may try again.
    clock_skip_ms = 61000;
    EXPECT_TRUE(echoes(request("devA", "pw"), "again"));
}

// Thousands of sessions on one relay connection: each frame reaches its own
// service connection, each echo comes back under its own id only, and
// ending half of them leaves the other half working.
TEST_F(Sharing, ThousandsOfSessionsKeepTheirOwnData)
{
    share(1);
    constexpr std::uint64_t first = 70000;
    constexpr int n = 2000;
    // Each session holds two descriptors in this process: the engine's and the echo service's.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 3 * n));
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(2 * n + 200))
        GTEST_SKIP() << "needs " << 2 * n + 200 << " descriptors, the hard limit is " << files.rlim_max;
    auto payload = [](std::uint64_t id, int round) { return "r" + std::to_string(round) + ":" + std::to_string(id); };

    // Echoed data per id, gathered from the relay's records as they come.
    std::map<std::uint64_t, std::string> echoed;
    std::size_t scanned = 0;
    auto gather = [&](const std::vector<Received>& all) {
        for (; scanned < all.size(); ++scanned) {
            const auto& r = all[scanned];
            if (r.kind != Received::Kind::binary || r.data.size() < 9 || r.data[0] != 1)
                continue;
            std::uint64_t id = 0;
            for (int b = 7; b >= 0; --b)
                id = (id << 8) | static_cast<unsigned char>(r.data[1 + b]);
            echoed[id] += r.data.substr(9);
        }
    };
    auto all_echoed = [&](int round, int step) {
        return relay.wait(
            [&](const auto& all) {
                gather(all);
                for (int i = 0; i < n; i += step) {
                    const auto it = echoed.find(first + i);
                    if (it == echoed.end() || it->second.size() < payload(first + i, round).size())
                        return false;
                }
                return true;
            },
            120s);
    };

    for (int i = 0; i < n; ++i) {
        relay.send_text("prc:" + std::to_string(first + i) + " 7 devA");
        relay.send_binary(make_frame(2, first + i, payload(first + i, 1)));
    }
    ASSERT_TRUE(all_echoed(1, 1)) << echoed.size() << " sessions echoed, " << echo.accepted() << " accepted";
    EXPECT_EQ(echo.accepted(), n);
    EXPECT_EQ(h.engine().counters().service_connections, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(echoed[first + i], payload(first + i, 1)) << i;
    EXPECT_EQ(echoed.size(), static_cast<std::size_t>(n)) << "no echo under an id the relay never opened";

    // The relay ends every odd session; the even ones still carry data.
    for (int i = 1; i < n; i += 2)
        relay.send_text("sclose:" + std::to_string(first + i));
    for (int i = 0; i < n; i += 2)
        relay.send_binary(make_frame(2, first + i, payload(first + i, 2)));
    echoed.clear();
    ASSERT_TRUE(all_echoed(2, 2));
    for (int i = 0; i < n; i += 2)
        EXPECT_EQ(echoed[first + i], payload(first + i, 2)) << i;
    ASSERT_TRUE(relay.wait(
        [&](const auto& all) {
            std::size_t closes = 0;
            for (const auto& r : all)
                closes += r.kind == Received::Kind::text && r.data.starts_with("close:");
            return closes == n / 2;
        },
        60s));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (h.engine().counters().service_connections != n / 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h.engine().counters().service_connections, static_cast<std::size_t>(n / 2));
}

TEST_F(Sharing, AccessRules)
{
    struct Case {
        std::string name;
        int type;
        std::string password, ids;  // of the share
        std::string device, given;  // of the request
        bool served;
        std::string refusal;  // the code of the "err:" answer
    };
    // Every refusal is answered, so that the mapping side never waits in vain.
    const Case cases[] = {
        {"open", 1, "", "", "devA", "", true, ""},
        {"password right", 2, "pw", "", "devA", "pw", true, ""},
        {"password wrong", 2, "pw", "", "devA", "nope", false, "96000"},
        {"password missing", 2, "pw", "", "devA", "", false, "96000"},
        {"listed device", 3, "", "devB,devA", "devA", "", true, ""},
        {"unlisted device", 3, "", "devB,devC", "devA", "", false, "96020"},
        {"empty device list", 3, "", "", "devA", "", false, "96020"},
        {"unknown type", 0, "", "", "devA", "", false, "96020"},
    };
    std::uint64_t id = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        share(c.type, c.password, c.ids);
        ++id;
        const int accepted = echo.accepted();
        relay.send_text("prc:" + std::to_string(id) + " 7 " + c.device + (c.given.empty() ? "" : " " + c.given));
        if (c.served) {
            EXPECT_TRUE(echoes(id, "hi " + c.name));
            EXPECT_EQ(echo.accepted(), accepted + 1);
            relay.send_text("sclose:" + std::to_string(id));
            EXPECT_EQ(relay.wait_text("close:" + std::to_string(id)), "close:" + std::to_string(id));
        } else {
            sync();
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(echo.accepted(), accepted);
            EXPECT_EQ(h.engine().counters().service_connections, 0u);
            EXPECT_EQ(relay.wait_text("err:" + std::to_string(id)), "err:" + std::to_string(id) + " " + c.refusal);
        }
    }
    // An index the map list does not have, or a share that does not match it: refused too.
    share(1);
    relay.send_text("prc:2001 8 devA");
    relay.send_text("map:\r\n7,dev1," + std::to_string(echo.port()) + ",1,_,1,0,0,pc,10.1.1.1");
    relay.send_text("prc:2002 7 devA");
    EXPECT_EQ(relay.wait_text("err:2001"), "err:2001 96020");
    EXPECT_EQ(relay.wait_text("err:2002"), "err:2002 96020");
    EXPECT_EQ(h.engine().counters().service_connections, 0u);
}

TEST_F(Sharing, ServiceCloseFromTheRelayIsAnsweredOnce)
{
    share(1);
    relay.send_text("prc:77 7 devA");
    ASSERT_TRUE(echoes(77, "x"));
    relay.send_text("sclose:77");
    EXPECT_EQ(relay.wait_text("close:77"), "close:77");
    relay.send_text("sclose:77");
    sync();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count_text(relay, "close:77"), 1);
    EXPECT_EQ(h.engine().counters().service_connections, 0u);
}

TEST_F(Sharing, UnreachableServiceClosesOnlyItsSession)
{
    share(1);
    relay.send_text("prc:88 7 devA");
    ASSERT_TRUE(echoes(88, "alive"));

    // Same port on a host name that does not resolve, then on a closed port.
    tunvexservice::PortShareInfo bad;
    bad.port = free_port();
    bad.access_type = 1;
    bad.hostip = "no-such-host.invalid";
    tunvexservice::PortShareInfo closed = bad;
    closed.hostip = "127.0.0.1";
    h.engine().replace_share_table({bad, closed});
    relay.send_text("map:\r\n7,dev1," + std::to_string(bad.port) + ",1,_,1,0,0,,no-such-host.invalid\r\n8,dev1," +
                    std::to_string(bad.port) + ",1,_,1,0,0,,127.0.0.1");
    relay.send_text("prc:89 7 devA");
    relay.send_text("prc:90 8 devA");
    EXPECT_EQ(relay.wait_text("close:89"), "close:89");
    EXPECT_EQ(relay.wait_text("close:90"), "close:90");
    EXPECT_TRUE(h.wait_line("Service resolve error: "));
    EXPECT_TRUE(h.wait_line("Service connect error: "));
    EXPECT_TRUE(h.engine().connected());
    EXPECT_TRUE(echoes(88, "alive and well")) << "the other service connection is untouched";
}

TEST_F(Sharing, FramesThatArriveWhileConnectingAreWrittenFirstAndInOrder)
{
    // A host name: the connect waits for the resolver, so the frames queue up.
    share(1, "", "", "localhost");
    relay.send_text("map:\r\n7,dev1," + std::to_string(echo.port()) + ",1,_,1,0,0,,localhost");
    std::string sent;
    relay.send_text("prc:99 7 devA");
    for (int i = 0; i < 50; ++i) {
        std::string chunk = "<" + std::to_string(i) + ">";
        sent += chunk;
        relay.send_binary(make_frame(2, 99, chunk));
    }
    EXPECT_TRUE(relay.wait([&](const auto& all) { return frame_data(all, 1, 99).size() >= sent.size(); }));
    EXPECT_EQ(frame_data(relay.received(), 1, 99), sent);
}

// ---- Pacing ----

// Bytes per second of the data frames with `tag` the relay received between
// `from` and `to` seconds after the first one.
double rate(const std::vector<Received>& all, std::uint8_t tag, double from, double to)
{
    std::optional<std::chrono::steady_clock::time_point> first;
    double bytes = 0;
    for (const auto& r : all) {
        if (r.kind != Received::Kind::binary || static_cast<std::uint8_t>(r.data[0]) != tag)
            continue;
        if (!first)
            first = r.at;
        const double t = std::chrono::duration<double>(r.at - *first).count();
        if (t >= from && t < to)
            bytes += static_cast<double>(r.data.size() - 9);
    }
    return bytes / (to - from);
}

// The pacing tests run the engine's clock `speed` times as fast as the real
// one, with the pause shortened to match: every window of a second and every
// budget pass in 1/speed of the time, so the rate seen in real time is
// `speed` times the limit. Same behaviour, half the wait.
constexpr int speed = 2;

EngineTimings fast_pacing_timings()
{
    auto t = quiet_timings();
    const auto start = std::chrono::steady_clock::now();
    t.clock = [start] {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::int64_t{1'700'000'000'000} + speed * real.count();
    };
    t.pacing_pause /= speed;
    return t;
}

// A pacing window lets 83 % of a second's budget through at once and paces
// the rest, so rates are measured over several windows.
TEST(Pacing, UploadSettlesNearTheLimit)
{
    struct Case {
        int local, relay;
    };
    for (const auto c : {Case{10, 0}, Case{20, 10}}) {
        SCOPED_TRACE(std::to_string(c.local) + "/" + std::to_string(c.relay));
        ScriptedRelay relay;
        EngineHarness h(fast_pacing_timings());
        auto record = record_for(relay.port());
        record.uploadrate = c.local;
        h.start(record);
        ASSERT_FALSE(relay.wait_text("log:").empty());
        relay.send_text("cfg:" + std::to_string(c.relay) + " 0");
        const auto port = free_port();
        h.engine().open_mapping(port, 1, "", false);
        ASSERT_TRUE(h.wait_listeners(1));

        LocalClient client(port);
        ASSERT_FALSE(relay.wait_text("prc:").empty());
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const std::string chunk(16 * 1024, 'u');
            while (!done)
                client.send(chunk);
        });
        std::this_thread::sleep_for(4s / speed);
        done = true;
        client.shutdown();
        writer.join();

        // 1 Mbit/s is 131072 bytes per second, of which 1024/1042 is data.
        const double r = rate(relay.received(), 2, 0.5 / speed, 3.5 / speed) / speed;
        EXPECT_GT(r, 105'000);
        EXPECT_LT(r, 155'000);
        EXPECT_GT(h.engine().counters().upload_pauses, 10u);
    }
}

TEST(Pacing, DownloadSettlesNearTheLimit)
{
    ScriptedRelay relay;
    EngineHarness h(fast_pacing_timings());
    auto record = record_for(relay.port());
    record.downloadrate = 10;
    h.start(record);
    ASSERT_FALSE(relay.wait_text("log:").empty());
    const auto port = free_port();
    h.engine().open_mapping(port, 1, "", false);
    ASSERT_TRUE(h.wait_listeners(1));
    LocalClient client(port);
    const auto id = session_id_of(relay.wait_text("prc:"));

    // 3.8 seconds' budget at 1 Mbit/s, sent as fast as the relay can: the
    // first 0.83 pass at once, then three windows of about a second each.
    const std::string data(1024, 'd');
    const int frames = 482;
    for (int i = 0; i < frames; ++i)
        relay.send_binary(make_frame(1, id, data));
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = client.read(frames * data.size(), 10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(got.size(), frames * data.size());
    const double paced = static_cast<double>(got.size()) - 108'789;
    EXPECT_GT(paced / seconds / speed, 105'000);
    EXPECT_LT(paced / seconds / speed, 155'000);
    EXPECT_GT(h.engine().counters().download_pauses, 10u);
}

}  // namespace
}  // namespace tunvex::test
