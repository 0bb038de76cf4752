// Benchmark 7: a whole 8 KiB AT89S52 write and verify behind USB-serial
// adapter models, in each mode: an ideal port, 250 us a line operation with
// CTS read fresh (ftdi_sio, cp210x), and 250 us with CTS from a cache
// refreshed every 1 ms (ch341, pl2303) at the delay kavro-cli doctor
// recommends there. The protocol runs on the virtual clock, so the figures
// are the protocol's own time with the adapter's costs, free of host noise;
// one row on the host's clock shows the ideal port as a user sees it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/timing.h"
#include "session/device_table.h"
#include "doctor/doctor.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"

namespace kavro::bench {

namespace {

constexpr char kChip[] = "AT89S52";
constexpr double kTodayIdealFastSeconds = 8.6; // fast mode, ideal port, Prodleva 2, before this work
constexpr double kFastOpsGoal = 110;
// Behind a cached modem status, fast mode at the doctor's advice: 224 s
// before the read wait was searched finely and counted from the shifting
// edge; the goal is twice as fast.
constexpr double kCachedFastGoalSeconds = 120;
// How far the doctor's estimate may be from a run of the whole flash, in %.
constexpr double kEstimateGoalPercent = 15;

// 8 KiB, about one byte in ten 0xFF (left alone), the rest random.
std::vector<std::uint8_t> Image()
{
    std::mt19937 random(89);
    std::vector<std::uint8_t> bytes(8192);
    for (std::uint8_t& b : bytes)
        b = random() % 10 == 0 ? 0xFF : static_cast<std::uint8_t>(random() % 0xFF);
    return bytes;
}

std::int64_t Written(const std::vector<std::uint8_t>& bytes)
{
    return std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
}

class TNullReport final : public IDoctorReport {
public:
    void Line(const std::string&) override {}
};

} // namespace

TDoctorWaits DoctorWaits(const std::string& profile)
{
    TMemorySettings settings;
    TVirtualClock clock(10'000'000, 10);
    TKitOptions options;
    options.device = std::string("sim:") + kChip + ",adapter=" + profile;
    options.openers = DeviceOpeners();
    TNullReport report;
    const TDoctorResult result = RunDoctor(settings, clock, options, {}, report);
    return {result.delayUs.value_or(0), result.readDelayUs.value_or(0), result.fastEstimateUs};
}

namespace {

struct TResult {
    bool ok = false;
    double seconds = 0;
    double opsPerByte = 0;
};

// Start-up, erase, write and verify as kavro-cli write does them, on the
// virtual clock (readCost: counts of one counter read).
TResult VirtualRun(const sim::TAdapterProfile& profile, TDoctorWaits waits, bool fast,
                   const std::vector<std::uint8_t>& bytes, std::int64_t readCost)
{
    TVirtualClock clock(10'000'000, readCost);
    auto chip = std::make_unique<sim::TSimKit>(*sim::FindChipModel(kChip), clock);
    chip->SetLogLimit(0);
    auto adapter = std::make_unique<sim::TAdapterLines>(std::move(chip), profile, clock);
    sim::TAdapterLines& lines = *adapter;
    std::uint64_t operations = 0;
    const TTimedRun run =
        TimedWriteVerify(std::move(adapter), clock, bytes, waits, fast, [&] { operations = lines.Operations(); });
    TResult result;
    result.ok = run.ok;
    result.seconds = run.seconds;
    result.opsPerByte = static_cast<double>(operations) / static_cast<double>(Written(bytes));
    return result;
}

// The least a run can take at a delay behind an adapter, in seconds: per
// written byte 40 bits clocked (the write and its page read-back) with two
// clock edges each, a DTR change every other written bit and a CTS read per
// bit read back (88 line operations), the chip's write cycle (fast mode) or
// the default 5 ms, and the fixed waits (2.2 s default, 0.52 s fast: erase
// and two answered programming enables).
double IdealSeconds(std::int64_t written, std::uint32_t delay, double opUs, bool fast)
{
    const double perByte = 40 * 3 * static_cast<double>(delay) + 88 * opUs + (fast ? 405 : 5000);
    return ((fast ? 520'000 : 2'200'000) + static_cast<double>(written) * perByte) / 1e6;
}

// The fast mode run of benchmark 4's case on the host's clock.
double HostFastRunSeconds(const std::vector<std::uint8_t>& bytes)
{
    TSystemClock clock;
    auto chip = std::make_unique<sim::TSimKit>(*sim::FindChipModel(kChip), clock);
    chip->SetLogLimit(0);
    const std::int64_t start = clock.Counter();
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(chip), "bench"), 2, clock, true);
    TProgrammingSession session(kit);
    TSilentObserver observer;
    TMemoryStream image;
    image.Write(bytes.data(), bytes.size());
    image.SetPosition(0);
    const bool ok = session.Run(image, true, observer).outcome == TRunOutcome::Ok;
    const double seconds = static_cast<double>(clock.Counter() - start) / static_cast<double>(clock.Frequency());
    return ok ? seconds : -1;
}

std::string Fixed(double value, int digits)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(digits);
    text << value;
    return text.str();
}

struct TCase {
    const char* label;
    const char* profile;
    std::uint32_t delay; // 0: what the doctor recommends
    std::int64_t readCost;
};

constexpr TCase kCases[] = {
    {"ideal port", "ideal", 2, 1},
    {"250 µs a line operation, fresh CTS", "ftdi", 0, 10},
    {"250 µs, CTS cached 1 ms", "ch341", 0, 10},
};

// One adapter's rows: each mode's time and line operations against the
// ideal, the cached adapter's goal, the doctor's estimate and the speed-up.
void ReportCase(const TCase& c, const std::vector<std::uint8_t>& bytes, std::int64_t written,
                const TBenchOptions& options, TReport& report)
{
    const sim::TAdapterProfile& profile = *sim::FindAdapterProfile(c.profile);
    const TDoctorWaits waits = c.delay != 0 ? TDoctorWaits{c.delay, 0} : DoctorWaits(c.profile);
    const std::uint32_t delay = waits.delayUs;
    const std::string where = std::string(c.label) + ", Prodleva " + std::to_string(delay) +
                              (waits.readDelayUs > 0 ? " ProdlevaCteni " + std::to_string(waits.readDelayUs) : "") +
                              (c.delay != 0 ? "" : " (doctor)");
    if (delay == 0) {
        report.Add({where, "wall time", 0, std::nullopt, "s", TGoal::None(), true, "the doctor found no delay"});
        return;
    }
    const TResult plain = VirtualRun(profile, waits, false, bytes, c.readCost);
    const TResult fast = VirtualRun(profile, waits, true, bytes, c.readCost);
    const double opUs = profile.opCostUs;
    for (const auto& [mode, result] : {std::pair{"default", plain}, std::pair{"fast", fast}}) {
        const bool isFast = std::string(mode) == "fast";
        const std::string caseName = where + ", " + mode + " mode";
        const std::string note = result.ok ? "" : "the run did not verify";
        report.Add({caseName, "time", result.seconds, IdealSeconds(written, delay, opUs, isFast), "s",
                    TGoal::None(), !result.ok, note});
        const TGoal opsGoal = isFast && profile.opCostUs > 0 ? TGoal::AtMost(kFastOpsGoal) : TGoal::None();
        report.Add({caseName, "line ops per byte", result.opsPerByte, 88.0, "", opsGoal, !result.ok, note});
    }
    if (profile.ctsRefreshUs > 0) {
        report.Add({where + ", fast mode", "time (goal)", fast.seconds, std::nullopt, "s",
                    options.quick ? TGoal::None() : TGoal::AtMost(kCachedFastGoalSeconds), !fast.ok, ""});
    }
    if (c.delay == 0 && waits.fastEstimateUs > 0 && !options.quick) {
        // The doctor estimates the whole flash with every byte written.
        const std::vector<std::uint8_t> full(bytes.size(), 0x5A);
        const TResult whole = VirtualRun(profile, waits, true, full, c.readCost);
        const double off = 100 * std::abs(waits.fastEstimateUs / 1e6 / whole.seconds - 1);
        report.Add({where + ", fast mode, every byte of 8 KiB written", "doctor's estimate off by", off,
                    std::nullopt, "%", TGoal::AtMost(kEstimateGoalPercent), !whole.ok,
                    "estimate " + Fixed(waits.fastEstimateUs / 1e6, 1) + " s, run " + Fixed(whole.seconds, 1) +
                        " s"});
    }
    const TGoal speedUp = profile.opCostUs > 0 && profile.ctsRefreshUs == 0 ? TGoal::AtLeast(2) : TGoal::AtLeast(1);
    report.Add({where, "default time / fast time", plain.seconds / fast.seconds, std::nullopt, "", speedUp,
                !plain.ok || !fast.ok, ""});
}

// The ideal port's fast run on the host's clock, as a user sees it.
void ReportHostRun(const std::vector<std::uint8_t>& bytes, std::int64_t written, const TBenchOptions& options,
                   TReport& report)
{
    std::vector<double> host;
    for (int run = 0; run < options.runs; ++run)
        host.push_back(HostFastRunSeconds(bytes));
    const double hostSeconds = Median(host);
    report.Add({"ideal port, Prodleva 2, fast mode, host clock", "wall time", hostSeconds,
                IdealSeconds(written, 2, 0, true), "s",
                options.quick ? TGoal::None() : TGoal::AtMost(kTodayIdealFastSeconds), hostSeconds < 0,
                hostSeconds < 0 ? "the run did not verify" : ""});
}

void ReportNotes(const std::vector<std::uint8_t>& bytes, std::int64_t written, TReport& report)
{
    report.Note("Image: " + std::to_string(bytes.size()) + " bytes, " + std::to_string(written) +
                " of them written and verified (the rest 0xFF). Line ops per byte: every line operation of the");
    report.Note("run (start-up, erase, write, verify) over the bytes written. Ideal: 88 operations a byte (40 bits");
    report.Note("clocked, a DTR change every other written bit, a CTS read per bit read back), 3 phases of Prodleva");
    report.Note("a bit, the chip's " + Fixed(0.405, 3) + " ms write cycle (fast) or 5 ms (default), fixed waits.");
    report.Note("Goals: fast ≥ 2x the default on the fresh 250 µs adapter and never slower; ≤ 110 line operations a");
    report.Note("byte in fast mode behind the 250 µs adapters; fast mode on the ideal port at Prodleva 2 within the");
    report.Note("8.6 s it took before (host clock).");
}

} // namespace

void RunAdapterBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(7, "8 KiB AT89S52 write and verify behind USB-serial adapter models (virtual clock)",
                 "7-adapters.csv");
    std::vector<std::uint8_t> bytes = Image();
    if (options.quick)
        bytes.resize(1024);
    const std::int64_t written = Written(bytes);
    for (const TCase& c : kCases)
        ReportCase(c, bytes, written, options, report);
    ReportHostRun(bytes, written, options, report);
    ReportNotes(bytes, written, report);
    report.End(options.resultsDir);
}

TTimedRun TimedWriteVerify(std::unique_ptr<ISerialLines> lines, TVirtualClock& clock,
                           const std::vector<std::uint8_t>& bytes, TDoctorWaits waits, bool fast,
                           const std::function<void()>& atEnd)
{
    const std::int64_t start = clock.Peek();
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "bench"), waits.delayUs, clock, fast,
                           waits.readDelayUs);
    TProgrammingSession session(kit);
    TSilentObserver observer;
    TMemoryStream image;
    image.Write(bytes.data(), bytes.size());
    image.SetPosition(0);
    TTimedRun run;
    run.ok = session.Run(image, true, observer).outcome == TRunOutcome::Ok;
    run.seconds = static_cast<double>(clock.Peek() - start) / static_cast<double>(clock.Frequency());
    if (atEnd)
        atEnd();
    return run;
}

} // namespace kavro::bench
