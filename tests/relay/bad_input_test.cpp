// Whatever devices send, the relay drops what it cannot parse, stays up and
// keeps serving; over-long messages cost the sender its connection.
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tunvex::relay::test {
namespace {

TEST(BadInput, GarbageAfterEveryPrefixIsDropped)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice d(net, relay.port());
    d.login("fuzzer", share(22));
    const char* prefixes[] = {"log:", "prc:", "sclose:", "close:", "err:", "dvs:", "gpc:", "gpn:", "gpe:", "gpf:",
                              "gpb:", "gpt:", "gpm:", "gps:", "gpa:", "gpx:", "qry:", "qry:setcfg ", "", "map:"};
    std::mt19937 random(7);
    // Text frames must be UTF-8 (the WebSocket layer closes on anything else, 1007).
    std::vector<std::string> pieces{"é", "中", std::string(1, '\0')};
    for (char ch : std::string("0123456789 -+*_&,:abcxyz\r\n\t"))
        pieces.emplace_back(1, ch);
    for (int round = 0; round < 400; ++round) {
        std::string m = prefixes[round % std::size(prefixes)];
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            m += pieces[random() % pieces.size()];
        if (m.starts_with("log:") || m.starts_with("qry:"))
            continue;  // these change who the device is or stop the relay by design
        ASSERT_TRUE(d.send(m)) << round;
    }
    std::string frame;
    for (int round = 0; round < 100; ++round) {
        frame.assign(random() % 20, '\0');
        for (auto& c : frame)
            c = static_cast<char>(random());
        ASSERT_TRUE(d.send_binary(frame));
    }
    // Still logged in and answering.
    ASSERT_TRUE(d.send("requiremap"));
    EXPECT_FALSE(d.expect("map:").empty());
    TestDevice other(net, relay.port());
    other.login("other");
}

TEST(BadInput, AnOversizedMessageClosesOnlyItsConnection)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice big(net, relay.port());
    TestDevice bystander(net, relay.port());
    big.login("big");
    bystander.login("bystander");
    // Frames well above a data frame's size pass.
    ASSERT_TRUE(big.send_frame(2, 1, std::string(512 * 1024, 'x')));
    ASSERT_TRUE(big.send("requiremap"));
    EXPECT_FALSE(big.expect("map:").empty());
    // Past the maximum the relay cuts the connection (1009, or a reset when
    // the close frame loses the race with the unread rest of the message).
    big.send_binary(std::string(OutputLimits{}.max_message + 1, 'y'));
    EXPECT_TRUE(big.wait_closed());
    EXPECT_TRUE(big.closed());
    ASSERT_TRUE(bystander.send("requiremap"));
    EXPECT_FALSE(bystander.expect("map:").empty());
}

TEST(BadInput, ServerUploadLimitPacesReadsWithoutStallingOthers)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice admin(net, relay.port());
    // 2 Mbit/s: 256 KiB/s for everything the relay reads.
    ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(relay.port()) + " -1 1 0 0 5 2.0 0 "));
    admin.expect("qry:setcfg");
    TestDevice sharer(net, relay.port());
    TestDevice mapper(net, relay.port());
    const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
    mapper.login("mapper");
    ASSERT_TRUE(mapper.send("prc:1 " + std::to_string(index) + ' '));
    sharer.expect("prc:");
    const auto start = std::chrono::steady_clock::now();
    const std::size_t total = 640 * 1024;
    for (std::size_t sent = 0; sent < total; sent += 1024)
        ASSERT_TRUE(mapper.send_frame(2, 1, std::string(1024, 'p')));
    std::size_t got = 0;
    ASSERT_TRUE(net.run_until([&] {
        for (auto& f : sharer.take_frames())
            got += f.data.size() - 9;
        return got == total;
    }, 20s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 640 KiB less the burst allowance at 256 KiB/s takes about two seconds.
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
}

}  // namespace
}  // namespace tunvex::relay::test
