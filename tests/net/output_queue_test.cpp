/*
 * Tests OutputQueue's reports as its level crosses the low, high and overflow marks, that an
 * overflow mark of 0 turns overflow off, and that items and their byte counts keep their order
 * while the ring grows and wraps. Bytes held outside the queue are passed with push, pop and
 * update, and they count toward the low and overflow checks. bytes() gives only what the queue
 * itself holds. Each mark reports once when crossed and again only after the level has gone back
 * past it.
 */
#include "net/output_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tunvex::test {
namespace {

// One queue with low 100, high 200, overflow 300 walked through a table of
// steps; each step names the reports it must bring ("H" high, "L" low,
// "O" overflow), in order.
TEST(OutputQueue, WatermarkThresholds)
{
    enum class Op { push, pop, update, clear };
    struct Step {
        const char* what;
        Op op;
        std::size_t bytes;    // push: the item's bytes
        std::size_t outside;  // bytes unsent outside the queue
        const char* reports;
        std::size_t level;    // queue bytes afterwards
    };
    // Traced: 99 + 100 = 199 is under high 200, and one more byte reaches it and reports H. With
    // 250 queued, 51 outside makes 301, which is over 300; 300 itself is not over it, and going
    // back to 300 re-arms O.
    const Step steps[] = {
        {"below high", Op::push, 99, 0, "", 99},
        {"one byte short of high", Op::push, 100, 0, "", 199},
        {"reaching high reports", Op::push, 1, 0, "H", 200},
        {"above high: no second report", Op::push, 50, 0, "", 250},
        {"outside bytes count toward the level", Op::update, 0, 51, "O", 250},
        {"still over overflow: once per pass", Op::update, 0, 60, "", 250},
        {"exactly overflow is not over it", Op::update, 0, 50, "", 250},
        {"a second pass reports again", Op::update, 0, 51, "O", 250},
        {"between the marks: nothing", Op::pop, 0, 0, "", 151},
        {"at low exactly: not below it", Op::pop, 0, 49, "", 51},
        {"below low reports once", Op::pop, 0, 0, "L", 50},
        {"below low again: nothing", Op::update, 0, 0, "", 50},
        {"back between the marks: nothing", Op::push, 100, 0, "", 150},
        {"high again reports again", Op::push, 50, 0, "H", 200},
        {"clear reports nothing", Op::clear, 0, 0, "", 0},
        {"after clear high is not held", Op::push, 199, 0, "", 199},
        {"and reaching it reports", Op::push, 1, 0, "H", 200},
    };

    OutputQueue<int> queue({100, 200, 300});
    std::string reports;
    queue.on_high([&] { reports += 'H'; });
    queue.on_low([&] { reports += 'L'; });
    queue.on_overflow([&] { reports += 'O'; });
    int next = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before each step so each step sees only the reports it caused.
        reports.clear();
        switch (step.op) {
        case Op::push:
            queue.push(next++, step.bytes, step.outside);
            break;
        case Op::pop:
            // pop removes the front item: 250 − 99 = 151, then 151 − 100 = 51, which with 49
            // outside sits exactly at low 100; then 51 − 1 = 50 is below it.
            queue.pop(step.outside);
            break;
        case Op::update:
            queue.update(step.outside);
            break;
        case Op::clear:
            queue.clear();
            break;
        }
        EXPECT_EQ(reports, step.reports);
        EXPECT_EQ(queue.bytes(), step.level);
    }
}

TEST(OutputQueue, NoOverflowLimitWhenZero)
{
    OutputQueue<int> queue({1, 2, 0});
    int overflows = 0;
    queue.on_overflow([&] { ++overflows; });
    // 2^40 bytes, far over high 2, yet overflow 0 brings no report.
    queue.push(1, std::size_t{1} << 40);
    EXPECT_EQ(overflows, 0);
    EXPECT_TRUE(queue.above_high());
}

TEST(OutputQueue, KeepsOrderAndBytesAcrossGrowth)
{
    // Past the ring's first size, in and out interleaved so that it wraps;
    // a plain deque is the model.
    OutputQueue<int> queue({10, 1000, 0});
    std::deque<std::size_t> model;
    int in = 0;
    int out = 0;
    // 50 rounds of 7 in and 5 out leave 100 items, ids 250 to 349.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 7; ++i) {
            queue.push(in++, 1);
            model.push_back(1);
        }
        // Adds 2 bytes to the newest item; the model's last entry grows to match.
        queue.grow_back(2);
        model.back() += 2;
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(queue.front(), out++);
            ASSERT_EQ(queue.front_bytes(), model.front());
            queue.pop();
            model.pop_front();
        }
    }
    std::size_t total = 0;
    for (auto b : model)
        total += b;
    EXPECT_EQ(queue.size(), model.size());
    EXPECT_EQ(queue.bytes(), total);
    // out is the id of the next item to pop, so the second item still queued is out + 1.
    EXPECT_EQ(queue.at(1), out + 1);
    EXPECT_EQ(queue.back(), in - 1);
}

}  // namespace
}  // namespace tunvex::test
