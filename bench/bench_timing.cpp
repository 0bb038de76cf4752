// Benchmarks 1 and 2: how far past their length the bit-phase wait and the
// millisecond sleeps end, on the host's clock.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "link/timing.h"

namespace kavro::bench {

namespace {

// Both vectors grow together, one entry for each run; the reported figure is the median across
// runs.
struct TOvershoot {
    std::vector<double> medians; // one per run, microseconds
    std::vector<double> p99s;
};

// Time of one call, as the caller sees it, minus its nominal length.
template <typename TCall>
double OvershootUs(TSystemClock& clock, std::int64_t nominalNs, TCall&& call)
{
    // The counter difference is used as nanoseconds: a nominal 10000 and a measured 10850 give
    // 0.85 µs. The result also contains the cost of reading the counter.
    const std::int64_t start = clock.Counter();
    call();
    const std::int64_t end = clock.Counter();
    return static_cast<double>(end - start - nominalNs) / 1000.0;
}

// The ideal is 0, so these rows have no ratio and p99Goal has to be a limit on the measured value,
// not a ratio goal, to get a verdict.
void AddOvershootRows(TReport& report, const std::string& caseName, const TOvershoot& overshoot, TGoal p99Goal,
                      std::size_t samples)
{
    const std::string note = std::to_string(samples) + " samples a run";
    report.Add({caseName, "median overshoot", Median(overshoot.medians), 0.0, "µs", TGoal::None(), false, note});
    report.Add({caseName, "p99 overshoot", Median(overshoot.p99s), 0.0, "µs", p99Goal, false, note});
}

} // namespace

void RunDelayBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(1, "DelayMicroseconds accuracy (TSystemClock, spin, or sleep and spin)", "1-delay.csv");
    TSystemClock clock;
    // The shortest phase that sleeps: its lateness share is below its length.
    const double latenessUs =
        static_cast<double>(clock.SleepLateness(0)) * 1e6 / static_cast<double>(clock.Frequency());
    // Phases up to the clock's sleep lateness only spin; the longer ones sleep
    // first, and a late wake-up shows in their p99.
    for (const std::uint32_t us : {0u, 1u, 2u, 5u, 10u, 100u, 150u, 300u, 1000u, 3000u}) {
        // Longer phases get fewer samples to bound the running time: 4000 up to 10 µs, 1000 at
        // 100, 500 at 150 and 300, then 200. Quick mode divides by ten, which leaves at least 20.
        const std::size_t samples =
            (us <= 10 ? 4000 : us <= 100 ? 1000 : us <= 300 ? 500 : 200) / (options.quick ? 10 : 1);
        TOvershoot overshoot;
        for (int run = 0; run < options.runs; ++run) {
            // Ten unmeasured calls keep first-call costs out of the samples.
            for (int warm = 0; warm < 10; ++warm)
                DelayMicroseconds(clock, us);
            std::vector<double> values;
            values.reserve(samples);
            for (std::size_t k = 0; k < samples; ++k)
                values.push_back(
                    OvershootUs(clock, static_cast<std::int64_t>(us) * 1000, [&] { DelayMicroseconds(clock, us); }));
            // Median sorts its own copy, so values is still intact for the percentile below.
            overshoot.medians.push_back(Median(values));
            overshoot.p99s.push_back(Percentile(values, 0.99));
        }
        // The limit follows how the phase is waited out. If the lateness were 120 µs, the 100 µs
        // phase would have to stay within 2 µs and the 150 µs phase within 20.
        AddOvershootRows(report, "DelayMicroseconds(" + std::to_string(us) + ")", overshoot,
                         us <= latenessUs ? TGoal::AtMost(2.0) : TGoal::AtMost(20.0), samples);
    }
    report.Note("Overshoot: time from before the call to after it, minus us; includes one counter read.");
    report.Note("Phases longer than " + std::to_string(static_cast<int>(latenessUs)) +
                " µs sleep first and spin the clock's sleep lateness at their end.");
    report.Note("Each figure is the median of " + std::to_string(options.runs) + " runs' medians / p99s.");
    report.End(options.resultsDir);
}

// Same scheme as the delay benchmark, but without warm-up calls and with far fewer samples,
// because each one lasts whole milliseconds.
void RunSleepBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(2, "SleepMs overshoot (TSystemClock)", "2-sleep.csv");
    TSystemClock clock;
    struct TCase {
        std::uint32_t ms;
        std::size_t samples;
    };
    // Milliseconds and samples a run. The nominal sleeps add up to 500 + 1000 + 300 ms, so a full
    // run takes at least 1.8 s.
    const TCase cases[] = {{100, 5}, {500, 2}, {5, 60}};
    for (const TCase& c : cases) {
        // Quick mode takes a fifth: 5 becomes 1 and 60 becomes 12. 2 / 5 is 0 in integers, and the
        // maximum raises it to 1 so that there is a sample to report.
        const std::size_t samples = options.quick ? std::max<std::size_t>(1, c.samples / 5) : c.samples;
        TOvershoot overshoot;
        for (int run = 0; run < options.runs; ++run) {
            std::vector<double> values;
            for (std::size_t k = 0; k < samples; ++k)
                values.push_back(OvershootUs(clock, static_cast<std::int64_t>(c.ms) * 1'000'000,
                                             [&] { clock.SleepMs(c.ms); }));
            overshoot.medians.push_back(Median(values));
            // With at most 60 samples the nearest rank for 0.99 is the last one (ceil(59.4) = 60),
            // so this p99 is the run's worst sleep.
            overshoot.p99s.push_back(Percentile(values, 0.99));
        }
        AddOvershootRows(report, "SleepMs(" + std::to_string(c.ms) + ")", overshoot, TGoal::None(), samples);
    }
    report.Note("No goal is set for the sleeps; their overshoot is part of benchmarks 3 and 4.");
    report.End(options.resultsDir);
}

} // namespace kavro::bench
