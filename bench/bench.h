#pragma once
// The benchmarks of kavro-bench, and the child processes some of them
// run in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_report.h"

namespace kavro {
class ISerialLines;
class TVirtualClock;
} // namespace kavro

namespace kavro::bench {

void RunDelayBenchmark(const TBenchOptions& options, TReport& report);
void RunSleepBenchmark(const TBenchOptions& options, TReport& report);
void RunCostPerByteBenchmark(const TBenchOptions& options, TReport& report);
void RunFullRunBenchmark(const TBenchOptions& options, TReport& report);
void RunHexBenchmark(const TBenchOptions& options, TReport& report);
void RunCpuUseBenchmark(const TBenchOptions& options, TReport& report);
void RunParallelKitsBenchmark(const TBenchOptions& options, TReport& report);
void RunAdapterBenchmark(const TBenchOptions& options, TReport& report);
void RunChipLimitBenchmark(const TBenchOptions& options, TReport& report);

// What kavro-cli doctor recommends for the AT89S52 behind an adapter
// profile: "Prodleva" and "ProdlevaCteni" (delay 0: nothing).
struct TDoctorWaits {
    std::uint32_t delayUs = 0;
    std::uint32_t readDelayUs = 0;
    double fastEstimateUs = 0; // the doctor's estimate for the whole flash in fast mode
};
TDoctorWaits DoctorWaits(const std::string& profile);

// A kit on the lines at those waits, in fast or the default mode: start-up,
// erase, write and verify of bytes as kavro-cli write does them, on the
// virtual clock; whether the chip verified, and the clock's seconds. atEnd
// runs while the kit still holds the lines.
struct TTimedRun {
    bool ok = false;
    double seconds = 0;
};
TTimedRun TimedWriteVerify(std::unique_ptr<ISerialLines> lines, TVirtualClock& clock,
                           const std::vector<std::uint8_t>& bytes, TDoctorWaits waits, bool fast,
                           const std::function<void()>& atEnd = {});
void RunFtdiBenchmark(const TBenchOptions& options, TReport& report);

// Child process bodies (kavro-bench --child NAME ...): they print their raw
// figures on stdout, one "key value" pair a line.
int CostPerByteChild(int runs, bool quick);
int HexMemoryChild(const std::string& path);

// Runs this program again with the arguments and extra environment entries
// ("NAME=value"); returns its stdout, or nothing when it could not be run or
// failed.
std::optional<std::string> RunChild(const std::string& self, const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment);

// Parses the children's "key value" lines; unreadable lines are left out.
std::vector<std::pair<std::string, double>> ParseChildFigures(const std::string& text);

} // namespace kavro::bench
