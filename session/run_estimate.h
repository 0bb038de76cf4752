#pragma once
// How long a run has taken and, once it can tell, how long it still needs:
// one estimate over every step of bytes the run makes (the write and then
// the verify), so that the time left does not start again at the verify.
// Time comes from the clock the kit runs on. The texts both front ends show
// are made here too.

#include <cstdint>
#include <optional>
#include <string>

namespace kavro {

class IClock;

class TRunEstimate {
public:
    // steps: how many steps over the image's bytes the run makes (2 for a
    // write with its verify).
    TRunEstimate(IClock& clock, int steps);

    // A step over total bytes begins; the run's clock starts with the first.
    void StepStarted(std::int32_t total);
    // The zero-based index of the byte just handled in the current step.
    void Progress(std::int32_t index);
    // The current step is over: the time taken runs to here.
    void StepEnded();

    // The whole run's part done, 0..100.
    int Percent() const;
    std::int64_t ElapsedUs() const;
    // The time still needed, once enough of the run is done to tell.
    std::optional<std::int64_t> RemainingUs() const;

private:
    std::int64_t NowCounts() const;

    IClock& FClock;
    int FSteps;
    int FStepsStarted = 0;
    std::int64_t FTotal = 0;      // bytes of each step
    std::int64_t FDone = 0;       // bytes done in the current step
    std::int64_t FRunStart = -1;  // clock counts
    std::int64_t FStepStart = 0;
    std::int64_t FNow = 0;        // at the latest progress
    // The cost of one byte in the latest finished step (counts), for the
    // start of the next.
    std::optional<double> FEarlierRate;
};

// A time as the operator reads it: "0:07", "2:10", "1:02:10" (whole seconds).
std::string ClockText(std::int64_t us);
// A short time with its unit: "3,8 s" below a minute, else as ClockText.
std::string DurationText(std::int64_t us);

// The window's title during a run: "KAVRO – 42 %", and with the time left
// "KAVRO – 42 % – zbývá 2:10" (title: the window's own, "KAVRO").
std::string RunTitle(const std::string& title, const TRunEstimate& estimate);
// The tail of the console's progress line: "0:51, zbývá 2:10" (the time
// taken, and the time left once it is known).
std::string ProgressTimes(const TRunEstimate& estimate);
// Said once the run is over: "hotovo za 3,8 s".
std::string FinishedText(const TRunEstimate& estimate);

} // namespace kavro
