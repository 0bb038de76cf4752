// The run's time taken and left, on a virtual clock counting microseconds:
// one estimate over the write and the verify, told only once it can be.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "session/run_estimate.h"

namespace kavro {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

class RunEstimateTest : public ::testing::Test {
protected:
    // Handles count bytes of the current step, each costing usPerByte.
    void Bytes(int from, int count, std::int64_t usPerByte)
    {
        for (int i = from; i < from + count; ++i) {
            clock.Advance(usPerByte);
            estimate.Progress(i);
        }
    }

    TVirtualClock clock{kSecond, 0};
    TRunEstimate estimate{clock, 2};
};

// A write of 100 bytes at 0.1 s each, then its verify at 0.05 s each.
TEST_F(RunEstimateTest, OneEstimateOverTheWriteAndTheVerify)
{
    estimate.StepStarted(100);
    Bytes(0, 5, kSecond / 10);
    EXPECT_EQ(estimate.Percent(), 2);
    EXPECT_EQ(estimate.RemainingUs(), std::nullopt) << "too early to tell";

    Bytes(5, 5, kSecond / 10);
    EXPECT_EQ(estimate.Percent(), 5);
    EXPECT_EQ(estimate.ElapsedUs(), kSecond);
    // 90 bytes of the write and the 100 of the verify, at the write's rate.
    EXPECT_EQ(estimate.RemainingUs(), 19 * kSecond);

    Bytes(10, 90, kSecond / 10);
    estimate.StepEnded();
    estimate.StepStarted(100);
    Bytes(0, 1, kSecond / 20);
    // The verify does not start the estimate again: until it has a rate of
    // its own, the write's stands for it.
    EXPECT_EQ(estimate.Percent(), 50);
    EXPECT_EQ(estimate.RemainingUs(), 99 * kSecond / 10);

    Bytes(1, 49, kSecond / 20);
    EXPECT_EQ(estimate.Percent(), 75);
    EXPECT_EQ(estimate.RemainingUs(), 50 * kSecond / 20);
    EXPECT_EQ(estimate.ElapsedUs(), 10 * kSecond + 50 * kSecond / 20);

    Bytes(50, 50, kSecond / 20);
    estimate.StepEnded();
    EXPECT_EQ(estimate.Percent(), 100);
    EXPECT_EQ(estimate.RemainingUs(), 0);
    EXPECT_EQ(FinishedText(estimate), "hotovo za 15,0 s");
}

TEST_F(RunEstimateTest, TitleAndProgressTimes)
{
    EXPECT_EQ(RunTitle("KAVRO", estimate), "KAVRO – 0 %");
    estimate.StepStarted(100);
    Bytes(0, 42 * 2, 2 * kSecond);
    // 116 bytes left at 2 s: 3:52 (a fraction of a second left is a second).
    EXPECT_EQ(RunTitle("KAVRO", estimate), "KAVRO – 42 % – zbývá 3:52");
    EXPECT_EQ(ProgressTimes(estimate), "2:48, zbývá 3:52");
}

TEST(RunTimeTexts, ClockAndDuration)
{
    const struct {
        std::int64_t us;
        const char* clockText;
        const char* duration;
    } cases[] = {
        {0, "0:00", "0,0 s"},
        {3'840'000, "0:03", "3,8 s"},
        {3'850'000, "0:03", "3,9 s"},
        {59'960'000, "0:59", "1:00"},
        {130 * kSecond, "2:10", "2:10"},
        {3730 * kSecond, "1:02:10", "1:02:10"},
        {-5, "0:00", "0,0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(ClockText(c.us), c.clockText);
        EXPECT_EQ(DurationText(c.us), c.duration);
    }
}

} // namespace
} // namespace kavro
