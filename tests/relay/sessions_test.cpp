// Session routes: access requests and modes, id rewriting, the close
// protocol, teardown, data integrity and back-pressure.
#include "relay_fixture.hpp"

#include "protocol/data_frame.hpp"
#include "net/buffered_stream.hpp"
#include "net/websocket_frame.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace tunvex::relay::test {
namespace {

std::uint64_t frame_session(const std::string& frame)
{
    return protocol::read_session_id(reinterpret_cast<const std::uint8_t*>(frame.data()) + 1);
}

class Sessions : public ::testing::Test {
protected:
    // A shares port 22 with the access mode `mode`; B added A and maps it.
    void connect(int mode)
    {
        sharer = std::make_unique<TestDevice>(net, relay.port());
        mapper = std::make_unique<TestDevice>(net, relay.port());
        index = index_of(sharer->login("sharer", share(22), "_", mode), "sharer", 22);
        mapper->login("mapper");
        ASSERT_TRUE(mapper->send("dvs:sharer"));
        ASSERT_EQ(mapper->expect("ope:"), "ope:96014");
        ASSERT_EQ(index_of(mapper->expect("map:"), "sharer", 22), index);
    }

    // Opens session s from the mapper; returns the id the sharer got.
    std::uint64_t open(std::uint64_t s, const std::string& password = "")
    {
        EXPECT_TRUE(mapper->send("prc:" + std::to_string(s) + ' ' + std::to_string(index) + ' ' + password));
        EXPECT_EQ(sharer->expect("ope:"), "ope:96018 mapper " + std::to_string(index));
        const std::string prc = sharer->expect("prc:");
        const std::string tail = ' ' + std::to_string(index) + " mapper " + password;
        EXPECT_TRUE(prc.ends_with(tail)) << prc;
        return std::stoull(prc.substr(4, prc.size() - 4 - tail.size()));
    }

    // The device announces the flow-control extension; the relay confirms it.
    static void speak_flow(TestDevice& device)
    {
        ASSERT_TRUE(device.send("cap:flow 262144 65536"));
        ASSERT_EQ(device.expect("cap:"), "cap:flow");
    }

    TempDir dir;
    TestRelay relay{dir.path() / "relay.db"};
    TestNet net;
    std::unique_ptr<TestDevice> sharer;
    std::unique_ptr<TestDevice> mapper;
    int index = 0;
};

TEST_F(Sessions, FramesTravelBothWaysWithIdsRewritten)
{
    connect(0);
    // A second mapper that uses the same session id forces a new id at the sharer.
    TestDevice other(net, relay.port());
    other.login("other");
    ASSERT_TRUE(other.send("dvs:sharer"));
    other.expect("map:");

    const std::uint64_t first = open(1000, "secret");
    EXPECT_EQ(first, 1000u);
    ASSERT_TRUE(other.send("prc:1000 " + std::to_string(index) + ' '));
    sharer->expect("ope:96018 other");
    const std::string prc = sharer->expect("prc:");
    const std::uint64_t second = std::stoull(prc.substr(4));
    EXPECT_NE(second, first);

    ASSERT_TRUE(mapper->send_frame(2, 1000, "from mapper"));
    ASSERT_TRUE(other.send_frame(2, 1000, "from other"));
    std::vector<Received> frames;
    ASSERT_TRUE(net.run_until([&] {
        for (auto& f : sharer->take_frames())
            frames.push_back(std::move(f));
        return frames.size() == 2;
    }));
    // Two senders: the relay may read either first.
    if (frames[0].data.substr(9) != "from mapper")
        std::swap(frames[0], frames[1]);
    EXPECT_EQ(frames[0].data[0], 2);
    EXPECT_EQ(frame_session(frames[0].data), first);
    EXPECT_EQ(frames[0].data.substr(9), "from mapper");
    EXPECT_EQ(frame_session(frames[1].data), second);
    EXPECT_EQ(frames[1].data.substr(9), "from other");

    ASSERT_TRUE(sharer->send_frame(1, second, "to other"));
    ASSERT_TRUE(sharer->send_frame(1, first, "to mapper"));
    auto back = other.next_frame();
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0], 1);
    EXPECT_EQ(frame_session(*back), 1000u);
    EXPECT_EQ(back->substr(9), "to other");
    back = mapper->next_frame();
    ASSERT_TRUE(back);
    EXPECT_EQ(frame_session(*back), 1000u);
    EXPECT_EQ(back->substr(9), "to mapper");
}

// A masked WebSocket message as a device puts it on the wire.
std::string wire_message(std::string_view payload, bool text)
{
    std::string out(websocket_frame::frame_size(payload.size(), true), '\0');
    websocket_frame::write_frame(reinterpret_cast<std::uint8_t*>(out.data()),
                                 text ? websocket_frame::opcode_text : websocket_frame::opcode_binary,
                                 {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, true,
                                 0x5a6b7c8du);
    return out;
}

std::string data_frame(std::uint64_t session, int n)
{
    std::string frame(protocol::frame_header_size, '\0');
    frame[0] = 2;
    protocol::write_session_id(reinterpret_cast<std::uint8_t*>(frame.data()) + 1, session);
    frame += std::to_string(n);
    frame.resize(protocol::frame_header_size + protocol::max_frame_data, static_cast<char>('a' + n % 26));
    return frame;
}

TEST_F(Sessions, FramesAndTextKeepTheirOrderThroughABacklog)
{
    // Bursts of a hundred messages in one socket write each: the relay
    // forwards frames straight from its input while nothing waits for the
    // sharer, and through its queue behind a text or a backlog; the sharer
    // must see exactly the order the mapper sent. The text is a credit
    // message, routed like the frames.
    connect(0);
    speak_flow(*mapper);
    speak_flow(*sharer);
    // Another mapper holds id 5 at the sharer, so the relay must rewrite the ids.
    TestDevice other(net, relay.port());
    other.login("other");
    ASSERT_TRUE(other.send("dvs:sharer"));
    other.expect("map:");
    ASSERT_TRUE(other.send("prc:5 " + std::to_string(index) + ' '));
    ASSERT_EQ(sharer->expect("ope:"), "ope:96018 other " + std::to_string(index));
    ASSERT_EQ(sharer->expect("prc:").substr(0, 6), "prc:5 ");
    const std::uint64_t s = open(5);
    ASSERT_NE(s, 5u);
    ASSERT_EQ(sharer->expect("flo:"), "flo:1 " + std::to_string(s) + " 262144 65536");
    ASSERT_EQ(mapper->expect("flo:"), "flo:2 5 262144 65536");
    std::vector<std::string> expected;
    int next = 0;
    auto burst = [&] {
        std::string wire;
        for (int i = 0; i < 100; ++i, ++next) {
            if (i == 50) {
                wire += wire_message("crd:1 5 100", true);
                expected.push_back("crd:1 " + std::to_string(s) + " 100");
            }
            wire += wire_message(data_frame(5, next), false);
            expected.push_back(data_frame(s, next));
        }
        return mapper->send_raw(wire);
    };
    auto peak = [&] { return relay.call([](RelayServer& r) { return r.counters().peak_unsent; }); };
    ASSERT_TRUE(burst());
    // A backlog: the sharer stops reading until messages wait in the relay's queue.
    sharer->pause_reading();
    for (int i = 0; i < 300 && peak() < (512u << 10); ++i)
        ASSERT_TRUE(burst());
    ASSERT_GE(peak(), 512u << 10);
    sharer->resume_reading();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(burst());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        auto got = sharer->next();
        ASSERT_TRUE(got) << "message " << k << " of " << expected.size();
        ASSERT_EQ(got->data, expected[k]) << "message " << k;
    }
}

TEST_F(Sessions, NobodyGetsFramesOfSessionsTheyDoNotOwn)
{
    connect(0);
    const std::uint64_t s = open(7);
    TestDevice intruder(net, relay.port());
    intruder.login("intruder");
    // Data for someone else's session, the wrong tag, an unknown tag, a runt.
    ASSERT_TRUE(intruder.send_frame(2, 7, "x"));
    ASSERT_TRUE(intruder.send_frame(1, s, "x"));
    ASSERT_TRUE(mapper->send_frame(1, 7, "wrong direction"));
    ASSERT_TRUE(mapper->send_frame(3, 7, "unknown tag"));
    ASSERT_TRUE(mapper->send_binary("\x02\x07"));
    ASSERT_TRUE(mapper->send_frame(2, 7, "real"));
    auto got = sharer->next_frame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->substr(9), "real");
    EXPECT_FALSE(sharer->next_frame(200ms));
    EXPECT_FALSE(mapper->next_frame(50ms));
}

TEST_F(Sessions, AccessModesDecideAndTellTheSharer)
{
    struct Case {
        int mode;
        bool sharer_added_mapper;
        std::string to_sharer;  // "ope:" code the sharer gets
        bool admitted;
    };
    const Case cases[] = {
        {0, false, "ope:96018", true},
        {1, false, "ope:96020", false},
        {1, true, "ope:96019", true},
        {2, false, "ope:96020", false},
        {5, false, "ope:96018", true},  // config.ini's default mode serves like 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.sharer_added_mapper ? ", sharer added mapper" : ""));
        sharer.reset();
        mapper.reset();
        // Re-register with the mode under test; the added-device links persist.
        sharer = std::make_unique<TestDevice>(net, relay.port());
        mapper = std::make_unique<TestDevice>(net, relay.port());
        index = index_of(sharer->login("sharer", share(22), "_", c.mode), "sharer", 22);
        mapper->login("mapper");
        if (c.mode != 2) {
            ASSERT_TRUE(mapper->send("dvs:sharer"));
            mapper->expect("map:");
        }
        if (c.sharer_added_mapper) {
            ASSERT_TRUE(sharer->send("dvs:mapper"));
            ASSERT_EQ(sharer->expect("ope:"), "ope:96014");
        }
        ASSERT_TRUE(mapper->send("prc:55 " + std::to_string(index) + " pw"));
        EXPECT_EQ(sharer->expect("ope:"), c.to_sharer + " mapper " + std::to_string(index));
        if (c.admitted) {
            EXPECT_EQ(sharer->expect("prc:"), "prc:55 " + std::to_string(index) + " mapper pw");
            EXPECT_TRUE(mapper->quiet("close:", 100ms));
        } else {
            EXPECT_EQ(mapper->expect("close:"), "close:55");
            EXPECT_TRUE(sharer->quiet("prc:", 100ms));
        }
    }
}

TEST_F(Sessions, RequestsForUnknownOfflineOrUnseenServicesAreClosed)
{
    connect(0);
    TestDevice stranger(net, relay.port());
    stranger.login("stranger");
    ASSERT_TRUE(stranger.send("prc:1 " + std::to_string(index) + ' '));
    EXPECT_EQ(stranger.expect("close:"), "close:1");
    ASSERT_TRUE(mapper->send("prc:2 999999 "));
    EXPECT_EQ(mapper->expect("close:"), "close:2");
    sharer.reset();
    mapper->expect("map:");  // the sharer went offline
    ASSERT_TRUE(mapper->send("prc:3 " + std::to_string(index) + ' '));
    EXPECT_EQ(mapper->expect("close:"), "close:3");
}

TEST_F(Sessions, CloseProtocolAndWrongPassword)
{
    connect(0);
    const std::uint64_t s = open(10);
    // Mapper side closes: the sharer is told and the route ends at once,
    // whether the sharer confirms or not.
    ASSERT_TRUE(mapper->send("sclose:10"));
    EXPECT_EQ(sharer->expect("sclose:"), "sclose:" + std::to_string(s));
    ASSERT_TRUE(mapper->send_frame(2, 10, "late"));
    EXPECT_FALSE(sharer->next_frame(200ms));
    ASSERT_TRUE(sharer->send("close:" + std::to_string(s)));
    EXPECT_TRUE(mapper->quiet("close:"));

    // Sharer side closes first.
    const std::uint64_t t = open(11);
    ASSERT_TRUE(sharer->send("close:" + std::to_string(t)));
    EXPECT_EQ(mapper->expect("close:"), "close:11");

    // A refused password reaches the mapper and ends the route.
    const std::uint64_t u = open(12, "wrong");
    ASSERT_TRUE(sharer->send("err:" + std::to_string(u) + " 96000"));
    EXPECT_EQ(mapper->expect("err:"), "err:12 96000");
    ASSERT_TRUE(mapper->send_frame(2, 12, "after refusal"));
    EXPECT_FALSE(sharer->next_frame(200ms));
    // The id is free again.
    EXPECT_EQ(open(12), u);
}

TEST_F(Sessions, EitherSideLeavingTearsRoutesDown)
{
    connect(0);
    const std::uint64_t s1 = open(21);
    const std::uint64_t s2 = open(22);
    mapper.reset();
    std::set<std::string> closes{sharer->expect("sclose:"), sharer->expect("sclose:")};
    EXPECT_EQ(closes, (std::set<std::string>{"sclose:" + std::to_string(s1), "sclose:" + std::to_string(s2)}));

    mapper = std::make_unique<TestDevice>(net, relay.port());
    mapper->login("mapper");
    open(23);
    open(24);
    sharer.reset();
    std::set<std::string> mapper_closes{mapper->expect("close:"), mapper->expect("close:")};
    EXPECT_EQ(mapper_closes, (std::set<std::string>{"close:23", "close:24"}));
}

TEST_F(Sessions, SeveralMebibytesBothWaysAcrossSessionsArriveIntact)
{
    connect(0);
    constexpr int sessions = 4;
    constexpr std::size_t per_session = 1 << 20;  // each way
    std::mt19937 random(42);
    std::vector<std::string> up(sessions), down(sessions);
    std::vector<std::uint64_t> theirs(sessions);
    for (int i = 0; i < sessions; ++i) {
        theirs[i] = open(100 + i);
        up[i].resize(per_session);
        down[i].resize(per_session);
        for (auto& c : up[i])
            c = static_cast<char>(random());
        for (auto& c : down[i])
            c = static_cast<char>(random());
    }
    // Frames of any size: the usual 1024 bytes and a few large ones.
    std::vector<std::string> got_up(sessions), got_down(sessions);
    auto drain = [&] {
        for (auto& f : sharer->take_frames())
            for (int i = 0; i < sessions; ++i)
                if (frame_session(f.data) == theirs[i])
                    got_up[i] += f.data.substr(9);
        for (auto& f : mapper->take_frames())
            got_down[frame_session(f.data) - 100] += f.data.substr(9);
    };
    for (std::size_t at = 0; at < per_session;) {
        const std::size_t chunk = at % (64 * 1024) == 0 ? 60000 : 1024;
        for (int i = 0; i < sessions; ++i) {
            ASSERT_TRUE(mapper->send_frame(2, 100 + i, std::string_view(up[i]).substr(at, chunk)));
            ASSERT_TRUE(sharer->send_frame(1, theirs[i], std::string_view(down[i]).substr(at, chunk)));
        }
        at += chunk;
        drain();
    }
    ASSERT_TRUE(net.run_until([&] {
        drain();
        for (int i = 0; i < sessions; ++i)
            if (got_up[i].size() < per_session || got_down[i].size() < per_session)
                return false;
        return true;
    }, 20s));
    for (int i = 0; i < sessions; ++i) {
        EXPECT_TRUE(got_up[i] == up[i]) << "session " << i << " towards the sharer";
        EXPECT_TRUE(got_down[i] == down[i]) << "session " << i << " towards the mapper";
    }
}

TEST_F(Sessions, ASharerThatStopsReadingHoldsTheMapperBackWithinTheBound)
{
    connect(0);
    const std::uint64_t s = open(1);
    sharer->pause_reading();
    // Push far more than socket buffers and the relay's bound hold together.
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    const std::size_t target = 96u << 20;
    while (sent < target && mapper->send_frame(2, 1, chunk, 2s))
        sent += chunk.size();
    EXPECT_LT(sent, target) << "the relay never stopped reading the mapper";
    const auto peak = relay.call([](RelayServer& r) { return r.counters().peak_unsent; });
    const OutputLimits limits;
    // One message may land after the high mark before the feeder pauses.
    EXPECT_LE(peak, limits.high_watermark + 2 * chunk.size() + BufferedStream::write_chunk * 2);
    EXPECT_GT(relay.call([](RelayServer& r) { return r.counters().read_pauses; }), 0u);
    EXPECT_NE(relay.log().find("back-pressure: pausing reads from"), std::string::npos);

    // Nothing was lost: once the sharer reads again, every byte arrives.
    sharer->resume_reading();
    std::size_t got = 0;
    ASSERT_TRUE(net.run_until([&] {
        for (auto& f : sharer->take_frames()) {
            EXPECT_EQ(frame_session(f.data), s);
            got += f.data.size() - 9;
        }
        return got >= sent;
    }, 30s)) << got << " of " << sent;
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace tunvex::relay::test
