// A run of the engine destroyed while completions of its timer and its
// acceptor already wait in the event loop: when the loop runs them they must
// find nothing of the run to touch (the address sanitizer's tree reports a
// use after free otherwise; a plain build sees the stamp change or crashes).
#include "engine/engine_state.hpp"
#include "engine/relay_run.hpp"
#include "engine_harness.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace tunvex::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(RunLifetime, CompletionsThatOutliveTheRunTouchNothing)
{
    asio::io_context ctx(1);  // outlives the state, whose forwarder keeps timers on it
    RecordingSink sink;
    EngineTimings timings = quiet_timings();
    timings.run_timer_period = 1ms;
    EngineState state(sink, timings);
    state.claim_engine_thread();
    state.diagnostics.set_writer([](DiagnosticStream, std::string_view) {});

    auto record = record_for(1, "life1");
    record.listenport = free_port();
    auto run = std::make_shared<RelayRun>(state, ctx, LinkRole::listening);
    run->start(&record);

    // A peer waits to be accepted and the tick falls due, while the loop does
    // not run: the next poll finds both completed.
    asio::io_context peer_ctx;
    tcp::socket peer(peer_ctx);
    peer.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(record.listenport)});
    std::this_thread::sleep_for(timings.run_timer_period * 20);  // only needs the 1 ms tick to be due

    // The run goes first, then the loop hands out the completions.
    asio::post(ctx, [&run] { run.reset(); });
    ctx.poll();
    EXPECT_FALSE(run);
    EXPECT_EQ(state.ping_stamp, 0) << "a tick ran on a run that was gone";
    state.forwarder.end_run();
}

}  // namespace
}  // namespace tunvex::test
