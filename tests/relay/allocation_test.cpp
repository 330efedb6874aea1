// Forwarding allocates nothing per frame once warm: every operator new on
// the relay's thread is counted while thousands of frames pass both ways,
// in place and through the queue behind text messages.
#include "relay_fixture.hpp"
#include "tests/support/allocation_counter.hpp"

#include "protocol/data_frame.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tunvex::relay::test {
namespace {

TEST(RelayDataPath, NoAllocationPerFrame)
{
    TempDir dir;
    TestRelay relay(dir.path() / "relay.db");
    TestNet net;
    TestDevice sharer(net, relay.port());
    TestDevice mapper(net, relay.port());
    const int index = index_of(sharer.login("sharer", share(22), "_", 0), "sharer", 22);
    mapper.login("mapper");
    // Both take part in flow control: their credit messages are the texts
    // that frames queue behind.
    for (TestDevice* d : {&sharer, &mapper}) {
        ASSERT_TRUE(d->send("cap:flow 262144 65536"));
        ASSERT_EQ(d->expect("cap:"), "cap:flow");
    }
    ASSERT_TRUE(mapper.send("dvs:sharer"));
    mapper.expect("map:");
    ASSERT_TRUE(mapper.send("prc:1 " + std::to_string(index) + ' '));
    const std::string prc = sharer.expect("prc:");
    const std::uint64_t theirs = std::stoull(prc.substr(4));

    const std::string chunk(1024, 'x');
    std::size_t sent = 0, up = 0, down = 0;
    auto round = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(mapper.send_frame(2, 1, chunk));
            ASSERT_TRUE(sharer.send_frame(1, theirs, chunk));
            // Now and then a text: frames behind it take the queue.
            if (i % 100 == 0) {
                ASSERT_TRUE(mapper.send("crd:1 1 4096"));
            }
        }
        sent += frames * chunk.size();
        ASSERT_TRUE(net.run_until([&] {
            for (auto& f : sharer.take_frames())
                up += f.data.size() - protocol::frame_header_size;
            for (auto& f : mapper.take_frames())
                down += f.data.size() - protocol::frame_header_size;
            return up >= sent && down >= sent;
        }, 20s));
    };
    auto count = [&] { return relay.call([](RelayServer&) { return tunvex::test::allocations_on_this_thread(); }); };

    round(300);  // warm: pools, buffers and queues reach their working size
    const auto before = count();
    round(3000);
    const auto after = count();
    EXPECT_EQ(up, sent);
    EXPECT_EQ(down, sent);
    // 6000 frames and 30 texts passed; each text costs its own string.
    EXPECT_LT(after - before, 200u) << (after - before) << " allocations on the relay thread";
    std::printf("%llu allocations on the relay thread for 6000 frames\n",
                static_cast<unsigned long long>(after - before));
}

}  // namespace
}  // namespace tunvex::relay::test
