// The update connection on its own: the reply's size limit, and a check
// cancelled before or while it runs.
#include "protocol/update_reply.hpp"
#include "tests/updates/update_services.hpp"
#include "ui/updates/update_query.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tunvex {
namespace {

using namespace std::chrono_literals;

TEST(UpdateQuery, AReplyLongerThanTheLimitIsNotRead)
{
    // The 4 prefix characters plus max_update_reply - 4 letters make a reply of exactly
    // max_update_reply bytes.
    const std::string longest = "shv:" + std::string(protocol::max_update_reply - 4, 'v');
    {
        test::scripted_update_service service(longest);
        update_query query({"127.0.0.1", service.port()}, {0ms, 30s});
        const UpdateOutcome outcome = query.run();
        EXPECT_TRUE(outcome.answered) << outcome.failure;
        EXPECT_TRUE(outcome.reply == longest) << outcome.reply.size() << " bytes read";
    }
    {
        // One byte past the limit, the whole reply is refused: nothing of it is kept, and the
        // failure names the read.
        test::scripted_update_service service(longest + "v");
        update_query query({"127.0.0.1", service.port()}, {0ms, 30s});
        const UpdateOutcome outcome = query.run();
        EXPECT_FALSE(outcome.answered);
        EXPECT_TRUE(outcome.reply.empty()) << outcome.reply.size() << " bytes read";
        EXPECT_NE(outcome.failure.find("read"), std::string::npos) << outcome.failure;
    }
}

TEST(UpdateQuery, CancelBeforeOrDuringTheCheckEndsItAtOnce)
{
    test::silent_listener silent;
    {
        update_query query({"127.0.0.1", silent.port()}, {0ms, 120s});
        // Cancelling before run() makes run() return at once, with no answer and the failure
        // "cancelled".
        query.cancel();
        const UpdateOutcome outcome = query.run();
        EXPECT_FALSE(outcome.answered);
        EXPECT_EQ(outcome.failure, "cancelled");
    }
    update_query query({"127.0.0.1", silent.port()}, {0ms, 120s});
    // run() goes on a worker thread, so this thread can watch the listener and call cancel() in
    // the meantime.
    auto running = std::async(std::launch::async, [&] { return query.run(); });
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (silent.accepted() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.accepted(), 1);
    query.cancel();
    // The query's 120 s limit is far beyond this 30 s wait, so readiness here comes from cancel(),
    // not from the timeout.
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get().failure, "cancelled");
}

}  // namespace
}  // namespace tunvex
