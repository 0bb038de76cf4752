// Benchmark 6: the CPU a write keeps busy. CPU time (user + system, from
// getrusage) over elapsed time while the kit writes and reads back a small
// image on the simulated kit with the host's clock, at Prodleva 1000 and 100;
// beside it the elapsed time per byte against the nominal one, so that a
// cheaper wait is seen not to be a slower one.
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "sim/sim_kit.h"

namespace kavro::bench {

namespace {

constexpr double kByteWriteUs = 5000;       // the default mode's wait after each written byte
constexpr double kPhasesPerInstruction = 4 * 24;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TCpuCase {
    std::uint32_t delay;
    std::int32_t bytes; // about 1.5 s of writing and reading back
    TGoal goal;
};

} // namespace

void RunCpuUseBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(6, "CPU use of a write (TSystemClock, simulated kit)", "6-cpu.csv");
    TSystemClock clock;
    const TCpuCase cases[] = {{1000, 8, TGoal::AtMost(0.15)}, {100, 64, TGoal::None()}};
    for (const TCpuCase& c : cases) {
        const std::int32_t bytes = std::max(1, c.bytes / (options.quick ? 4 : 1));
        TMemoryStream image;
        image.SetSize(bytes);
        for (std::int32_t k = 0; k < bytes; ++k)
            image.Memory()[k] = static_cast<std::uint8_t>(0x5A ^ k);
        std::vector<double> ratios;
        std::vector<double> perByteUs;
        for (int run = 0; run < options.runs; ++run) {
            auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
            TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "sim"), c.delay, clock);
            kit.ProgrammingEnable();
            TMemoryStream flash;
            const double cpuStart = CpuSeconds();
            const std::int64_t start = clock.Counter();
            kit.WriteImage(image, {});
            kit.ReadBack(flash, image, bytes, {});
            const double elapsed =
                static_cast<double>(clock.Counter() - start) / static_cast<double>(clock.Frequency());
            ratios.push_back((CpuSeconds() - cpuStart) / elapsed);
            perByteUs.push_back(elapsed * 1e6 / bytes);
        }
        const std::string caseName = "write + read-back, Prodleva " + std::to_string(c.delay);
        const std::string note = std::to_string(bytes) + " bytes a run";
        report.Add({caseName, "CPU / elapsed", Median(ratios), 0.0, "", c.goal, false, note});
        report.Add({caseName, "elapsed per byte", Median(perByteUs),
                    2 * kPhasesPerInstruction * c.delay + kByteWriteUs, "µs", TGoal::None(), false, note});
    }
    report.Note("CPU: user + system time of the process (getrusage) over the elapsed time of the run.");
    report.Note("Ideal elapsed per byte: a written and a read instruction at the nominal phases, plus the 5 ms wait.");
    report.End(options.resultsDir);
}

} // namespace kavro::bench
