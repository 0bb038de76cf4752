// The Windows clock: the performance counter and the bit-phase delay on it.

#include <gtest/gtest.h>

#include <cstdint>

#include "link/timing.h"

namespace {

TEST(WinTimingTest, CounterRunsForwardAtAPositiveFrequency)
{
    kavro::TSystemClock clock;
    EXPECT_GT(clock.Frequency(), 0);
    const std::int64_t first = clock.Counter();
    clock.SleepMs(1);
    EXPECT_GT(clock.Counter(), first);
}

TEST(WinTimingTest, DelayWaitsAtLeastTheTime)
{
    kavro::TSystemClock clock;
    for (const std::uint32_t us : {0u, 1u, 50u, 1000u, 2500u}) {
        const std::int64_t start = clock.Counter();
        kavro::DelayMicroseconds(clock, us);
        const std::int64_t elapsed = clock.Counter() - start;
        EXPECT_GE(elapsed * 1'000'000, static_cast<std::int64_t>(us) * clock.Frequency())
            << us << " us";
    }
}

TEST(WinTimingTest, SleepUntilNeverEndsEarly)
{
    // The timer's due time is relative and in 100 ns units; whatever it
    // rounds to, the counter must have reached the count on return.
    kavro::TSystemClock clock;
    for (const std::int64_t us : {0, 1, 300, 2000, 7000}) {
        const std::int64_t until = clock.Counter() + us * clock.Frequency() / 1'000'000;
        clock.SleepUntil(until);
        EXPECT_GE(clock.Counter(), until) << us << " us";
    }
    clock.SleepUntil(clock.Counter() - clock.Frequency()); // a past count returns at once
}

TEST(WinTimingTest, LongPhasesSleepAndShortOnesSpin)
{
    kavro::TSystemClock clock;
    const std::int64_t perMs = clock.Frequency() / 1000;
    EXPECT_EQ(kavro::SleepShare(perMs / 10, clock.SleepLateness(perMs / 10)), 0) << "a 100 us phase spins";
    EXPECT_GT(kavro::SleepShare(10 * perMs, clock.SleepLateness(10 * perMs)), 0) << "a 10 ms phase sleeps";
}

TEST(WinTimingTest, ClocksCanBeNestedAndReplaced)
{
    // Each clock holds the 1 ms timer period for its own life.
    kavro::TSystemClock outer;
    {
        kavro::TSystemClock inner;
        inner.SleepMs(1);
    }
    const std::int64_t start = outer.Counter();
    outer.SleepMs(2);
    EXPECT_GT(outer.Counter(), start);
}

} // namespace
