/*
 * Measures a run made of several passes over the same number of bytes and turns it into a
 * percentage, a time taken, a time left and the texts for them. StepStarted, Progress and
 * StepEnded stamp the clock into FNow; the queries work from that stamp and do not read the
 * counter, so figures taken between two stamps agree with each other. Times stay in clock counts
 * until a query converts them by the clock's frequency. StepStarted has to come before Progress,
 * whose index is clamped to the current step's total.
 */
#include "session/run_estimate.h"

#include <algorithm>
#include <cstdio>

#include "core/clock.h"

namespace kavro {

namespace {

// The time left is told once the run has gone on this long and the rate it
// rests on has this many bytes behind it: earlier it jumps about.
constexpr std::int64_t kEstimateAfterUs = 1'000'000;
constexpr std::int64_t kEstimateAfterBytes = 16;

} // namespace

TRunEstimate::TRunEstimate(IClock& clock, int steps) : FClock(clock), FSteps(std::max(steps, 1)) {}

std::int64_t TRunEstimate::NowCounts() const
{
    return FClock.Counter();
}

void TRunEstimate::StepStarted(std::int32_t total)
{
    // The finished step's rate is taken before FStepStart and FDone are overwritten below. It runs
    // up to this call, so a pause between the steps counts in it; a step of fewer than 16 bytes
    // leaves the earlier rate as it was.
    const std::int64_t now = NowCounts();
    if (FRunStart < 0)
        FRunStart = now;
    else if (FDone >= kEstimateAfterBytes)
        FEarlierRate = static_cast<double>(now - FStepStart) / static_cast<double>(FDone);
    FStepStart = now;
    FNow = now;
    FTotal = std::max<std::int64_t>(total, 0);
    FDone = 0;
    // Capped so that a surplus step cannot make the count of steps still to come negative.
    FStepsStarted = std::min(FStepsStarted + 1, FSteps);
}

void TRunEstimate::Progress(std::int32_t index)
{
    FDone = std::clamp<std::int64_t>(static_cast<std::int64_t>(index) + 1, 0, FTotal);
    FNow = NowCounts();
}

void TRunEstimate::StepEnded()
{
    if (FRunStart >= 0)
        FNow = NowCounts();
}

int TRunEstimate::Percent() const
{
    const std::int64_t all = FTotal * FSteps;
    if (all <= 0)
        return 0;
    // With 1000 bytes a step, two steps and 500 bytes done in the second: 1000 + 500 of 2000 gives
    // 75.
    const std::int64_t done = FTotal * std::max(FStepsStarted - 1, 0) + FDone;
    return static_cast<int>(std::min<std::int64_t>(done * 100 / all, 100));
}

std::int64_t TRunEstimate::ElapsedUs() const
{
    if (FRunStart < 0)
        return 0;
    const std::int64_t frequency = FClock.Frequency();
    const std::int64_t counts = FNow - FRunStart;
    // Whole seconds and the rest are converted apart, since multiplying all the counts by
    // 1'000'000 first could overflow on a long run.
    return counts / frequency * 1'000'000 + counts % frequency * 1'000'000 / frequency;
}

std::optional<std::int64_t> TRunEstimate::RemainingUs() const
{
    if (FRunStart < 0 || ElapsedUs() < kEstimateAfterUs)
        return std::nullopt;
    // The current step's own rate once it has enough bytes behind it, the
    // earlier step's before; every later step is taken to cost as much.
    std::optional<double> rate = FEarlierRate;
    // With no byte done and no earlier rate there is no estimate, which also keeps zero out of the
    // divisor.
    if (FDone >= kEstimateAfterBytes || !rate)
        rate = FDone > 0 ? std::optional<double>(static_cast<double>(FNow - FStepStart) / static_cast<double>(FDone))
                         : std::nullopt;
    if (!rate)
        return std::nullopt;
    const std::int64_t left = (FTotal - FDone) + FTotal * (FSteps - std::max(FStepsStarted, 1));
    const double counts = *rate * static_cast<double>(left);
    return static_cast<std::int64_t>(counts * 1e6 / static_cast<double>(FClock.Frequency()));
}

std::string ClockText(std::int64_t us)
{
    const std::int64_t seconds = std::max<std::int64_t>(us, 0) / 1'000'000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

std::string DurationText(std::int64_t us)
{
    // Rounded before the unit is chosen: 59'960'000 us makes 600 tenths and reads "1:00", not
    // "60,0 s".
    const std::int64_t tenths = (std::max<std::int64_t>(us, 0) + 50'000) / 100'000;
    if (tenths >= 600)
        return ClockText(tenths * 100'000);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
}

namespace {

// The time left is rounded up: "zbývá 0:00" would be said of a run still
// going.
std::string RemainingText(std::int64_t us)
{
    return "zbývá " + ClockText(us + 999'999);
}

} // namespace

std::string RunTitle(const std::string& title, const TRunEstimate& estimate)
{
    std::string text = title + " – " + std::to_string(estimate.Percent()) + " %";
    if (const auto remaining = estimate.RemainingUs())
        text += " – " + RemainingText(*remaining);
    return text;
}

std::string ProgressTimes(const TRunEstimate& estimate)
{
    std::string text = ClockText(estimate.ElapsedUs());
    if (const auto remaining = estimate.RemainingUs())
        text += ", " + RemainingText(*remaining);
    return text;
}

std::string FinishedText(const TRunEstimate& estimate)
{
    return "hotovo za " + DurationText(estimate.ElapsedUs());
}

} // namespace kavro
