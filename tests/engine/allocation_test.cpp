// The data path allocates nothing per frame once warm: every operator new
// on the engine thread is counted while thousands of frames pass through
// both sides of the engine.
#include "engine_harness.hpp"
#include "scripted_relay.hpp"
#include "tests/support/allocation_counter.hpp"

#include <gtest/gtest.h>

namespace tunvex::test {
namespace {

TEST(DataPath, NoAllocationPerFrame)
{
    ScriptedRelay relay;
    EngineHarness h(quiet_timings());

    // The engine thread's count, read on that thread whenever it answers "test".
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint64_t> snapshots;
    h.engine().set_diagnostics([&](DiagnosticStream, std::string_view line) {
        if (!line.starts_with("testcnt:"))
            return;
        const auto now = allocations_on_this_thread();
        std::lock_guard lock(m);
        snapshots.push_back(now);
        cv.notify_all();
    });
    auto snapshot = [&] {
        std::unique_lock lock(m);
        const auto n = snapshots.size();
        relay.send_text("test");
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return snapshots.size() > n; }));
        return snapshots.back();
    };

    EchoService echo;
    h.start(record_sharing(relay.port(), echo.port()));
    ASSERT_FALSE(relay.wait_text("log:").empty());
    relay.send_text("map:\r\n7,dev1," + std::to_string(echo.port()) + ",1,_");

    const auto port = free_port();
    h.engine().open_mapping(port, 3, "", false);
    ASSERT_TRUE(h.wait_listeners(1));
    LocalClient client(port);
    const auto prc = relay.wait_text("prc:");
    ASSERT_FALSE(prc.empty());
    const std::uint64_t session = std::stoull(prc.substr(4));
    relay.send_text("prc:555 7 devA");

    const std::string chunk(1024, 'x');
    std::size_t upload_frames = 0;
    auto round = [&](int frames) {
        // Mapping side both ways, and the sharing side through the echo service.
        for (int i = 0; i < frames; ++i) {
            relay.send_binary(make_frame(1, session, chunk));
            relay.send_binary(make_frame(2, 555, chunk));
        }
        EXPECT_EQ(client.read(frames * chunk.size(), 10s).size(), frames * chunk.size());
        for (int i = 0; i < frames; ++i)
            client.send(chunk);
        upload_frames += static_cast<std::size_t>(frames);
        const auto uploaded = upload_frames * chunk.size();
        const auto echoed = upload_frames * chunk.size();
        EXPECT_TRUE(relay.wait([&](const auto& all) {
            std::size_t up = 0, back = 0;
            for (const auto& r : all)
                if (r.kind == Received::Kind::binary)
                    (r.data[0] == 2 ? up : back) += r.data.size() - 9;
            return up >= uploaded && back >= echoed;
        }, 10s));
    };

    round(300);  // warm: pools, buffers and queues reach their working size
    const auto before = snapshot();
    round(3000);
    const auto after = snapshot();
    // 9000 frames passed; a handful of allocations belong to the "test" answer.
    EXPECT_LT(after - before, 50u) << (after - before) << " allocations on the engine thread";
}

}  // namespace
}  // namespace tunvex::test
