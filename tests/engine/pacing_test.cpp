#include "engine/pacing.hpp"

#include <gtest/gtest.h>

namespace tunvex {
namespace {

struct Clock {
    std::int64_t now = 1'000'000;
    int asked = 0;
    std::int64_t operator()() { return ++asked, now; }
};

TEST(Pacing, BudgetsAndQuietThresholds)
{
    // Limit, budget in bytes per second, the largest count that stays quiet.
    struct Case {
        std::int64_t limit;
        std::int64_t budget;
        std::uint64_t quiet;
    };
    const Case cases[] = {{5, 65536, 34734}, {10, 131072, 108789}, {100, 1310720, 1087897}, {7, 91750, 48627}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(pacing_budget(c.limit), c.budget);
        Pacer p;
        Clock clock;
        EXPECT_FALSE(p.step(c.quiet, c.limit, 0, std::ref(clock)));
        EXPECT_EQ(clock.asked, 0) << "below the threshold the clock is not read";
        EXPECT_FALSE(p.step(c.quiet + 1, c.limit, 0, std::ref(clock)));
        EXPECT_EQ(clock.asked, 1);
        EXPECT_EQ(p.window_start(), clock.now) << "the first step above the threshold opens a window";
        EXPECT_EQ(p.window_base(), c.quiet + 1);
    }
}

TEST(Pacing, PausesWhileAheadOfTheBudget)
{
    Pacer p;
    Clock clock;
    const std::uint64_t start = 200'000;  // above 83 % of 131072
    EXPECT_FALSE(p.step(start, 10, 0, std::ref(clock)));
    // One second's budget sent: it should have taken 1000 ms.
    const std::uint64_t second = start + 131072;
    clock.now += 500;
    EXPECT_TRUE(p.step(second, 10, 0, std::ref(clock)));
    clock.now += 499;
    EXPECT_TRUE(p.step(second, 10, 0, std::ref(clock)));
    clock.now += 1;
    EXPECT_FALSE(p.step(second, 10, 0, std::ref(clock))) << "on schedule at 1000 ms";
    clock.now += 1;
    EXPECT_FALSE(p.step(second + 500'000, 10, 0, std::ref(clock))) << "after a second a new window starts";
    EXPECT_EQ(p.window_start(), clock.now);
    EXPECT_EQ(p.window_base(), second + 500'000);
}

TEST(Pacing, TheSmallerLimitApplies)
{
    EXPECT_EQ(effective_limit(20, 10), 10);
    EXPECT_EQ(effective_limit(10, 20), 10);
    EXPECT_EQ(effective_limit(0, 10), 10);
    EXPECT_EQ(effective_limit(10, 0), 10);
    EXPECT_EQ(effective_limit(0, 0), 0);

    Pacer p;
    Clock clock;
    // No limit at all: never a pause, never a clock read.
    EXPECT_FALSE(p.step(1ull << 40, 0, 0, std::ref(clock)));
    EXPECT_EQ(clock.asked, 0);
    // Local 20 with relay 10: 120000 bytes are above 83 % of the relay's budget.
    EXPECT_FALSE(p.step(120'000, 20, 10, std::ref(clock)));
    EXPECT_EQ(clock.asked, 1);
}

TEST(Pacing, LargeLimitsUseSixtyFourBits)
{
    // 500 Mbit/s: limit * 2^20 does not fit in 32 bits.
    EXPECT_EQ(pacing_budget(5000), 65'536'000);
    Pacer p;
    Clock clock;
    const std::uint64_t base = 6'000'000'000ull;
    EXPECT_FALSE(p.step(base, 5000, 0, std::ref(clock)));
    clock.now += 100;
    EXPECT_TRUE(p.step(base + 65'536'000, 5000, 0, std::ref(clock)));
    clock.now += 900;
    EXPECT_FALSE(p.step(base + 65'536'000, 5000, 0, std::ref(clock)));
}

}  // namespace
}  // namespace tunvex
