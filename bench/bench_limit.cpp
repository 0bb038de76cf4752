// Benchmark 9: write and verify at the chip's own limit, on the simulator
// with the data sheet's write cycle (400 us + 64 periods: 405 us at 12 MHz)
// and erase (500 ms), images with no 0xFF byte: the ideal port at Prodleva 2
// and 10, 2 KiB behind 250 us a line operation, 512 B behind the cached-CTS
// adapter at the doctor's recommendation; the default mode against fast
// mode, with what fast mode sent (page writes, byte writes, byte reads) and
// what the chip made of it (lost page bytes, broken timing rules). Virtual
// clock: the protocol's own time, free of host noise.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "session/programming_session.h"
#include "session/session_observer.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"

namespace kavro::bench {

namespace {

std::vector<std::uint8_t> Image(std::size_t size)
{
    std::mt19937 random(8051);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 0xFF);
    return bytes;
}

// Counts the adapter's line operations at the start of each step.
class TStepOps final : public ISessionObserver {
public:
    explicit TStepOps(const sim::TAdapterLines& lines) : FLines(lines) {}
    void StepStarted(TSessionStep step, std::int32_t) override
    {
        if (step == TSessionStep::Verify)
            writeOps = FLines.Operations() - startOps;
    }
    void Progress(std::int32_t) override {}
    void StepEnded(TSessionStep) override {}

    std::uint64_t startOps = 0;
    std::uint64_t writeOps = 0;

private:
    const sim::TAdapterLines& FLines;
};

struct TRun {
    bool ok = false;
    double seconds = 0;
    double opsPerByte = 0;      // the whole run
    double writeOpsPerByte = 0; // erase and write
    std::uint64_t pageWrites = 0;
    std::uint64_t byteWrites = 0;
    std::uint64_t byteReads = 0;
    std::uint64_t lostPageBytes = 0;
    std::uint64_t ruleBreaks = 0;
};

TRun Run(const char* chipName, const char* profile, std::uint32_t delay, std::uint32_t readDelay, bool fast,
         std::size_t size, std::int64_t readCost)
{
    const std::vector<std::uint8_t> bytes = Image(size);
    TVirtualClock clock(10'000'000, readCost);
    auto chip = std::make_unique<sim::TSimKit>(*sim::FindChipModel(chipName), clock);
    chip->SetLogLimit(0);
    sim::TSimKit& kitChip = *chip;
    auto adapter = std::make_unique<sim::TAdapterLines>(std::move(chip), *sim::FindAdapterProfile(profile), clock);
    sim::TAdapterLines& lines = *adapter;
    const std::int64_t start = clock.Peek();
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(adapter), "bench"), delay, clock, fast, readDelay);
    TProgrammingSession session(kit);
    TStepOps observer(lines);
    observer.startOps = lines.Operations();
    TMemoryStream image;
    image.Write(bytes.data(), bytes.size());
    image.SetPosition(0);
    TRun run;
    run.ok = session.Run(image, true, observer).outcome == TRunOutcome::Ok;
    run.seconds = static_cast<double>(clock.Peek() - start) / static_cast<double>(clock.Frequency());
    const double n = static_cast<double>(size);
    run.opsPerByte = static_cast<double>(lines.Operations()) / n;
    run.writeOpsPerByte = static_cast<double>(observer.writeOps) / n;
    run.pageWrites = kitChip.Count(sim::TInstruction::WritePage);
    run.byteWrites = kitChip.Count(sim::TInstruction::WriteByte);
    run.byteReads = kitChip.Count(sim::TInstruction::ReadByte);
    run.lostPageBytes = kitChip.LostPageBytes();
    run.ruleBreaks = kitChip.TimingViolations() + kitChip.Ignored();
    return run;
}

struct TCase {
    const char* chip;
    const char* label;
    const char* profile;
    std::uint32_t delay; // 0: the doctor's recommendation
    std::size_t size;
    std::int64_t readCost;
    double goalSeconds;  // fast mode; 0: none
    double limitSeconds; // the least a paced page write and verify can take; 0: not known
    double before;       // fast mode's time before page writes; 0: not measured
    double writeOpsGoal; // fast mode's line operations a byte of the write; 0: none
    double speedGoal;    // default / fast at least this; 1 unless set
};

// Limits and earlier times as measured on an independent model of the
// kit and chip.
constexpr TCase kCases[] = {
    {"AT89S52", "256 B, ideal port", "ideal", 2, 256, 1, 0.8, 0.53, 1.32, 0, 1},
    {"AT89S52", "256 B, ideal port", "ideal", 10, 256, 1, 0, 0, 0, 0, 1},
    {"AT89S52", "8 KiB, ideal port", "ideal", 2, 8192, 1, 4.6, 4.3, 7.16, 0, 1},
    {"AT89S52", "8 KiB, ideal port", "ideal", 10, 8192, 1, 6.0, 4.6, 19.2, 0, 1},
    {"AT89S52", "2 KiB, 250 µs a line operation", "ftdi", 10, 2048, 10, 30.0, 23.3, 65.0, 30.0, 1},
    {"AT89S52", "512 B, 250 µs, CTS cached 1 ms", "ch341", 0, 512, 10, 28.0, 0, 141.0, 0, 1},
    // Fast mode before its page writes was the default mode on this chip.
    {"AT89S8253", "AT89S8253 12 KiB, ideal port", "ideal", 2, 12 * 1024, 1, 0, 0, 0, 0, 3},
    {"AT89S8253", "AT89S8253 12 KiB, 250 µs a line operation", "ftdi", 10, 12 * 1024, 10, 0, 0, 0, 0, 3},
};

// The figures of one case at its delays: the time of each mode, their
// ratio, and what fast mode sent and the chip made of it.
void ReportCase(const TCase& c, const TDoctorWaits& waits, const std::string& where, const TBenchOptions& options,
                TReport& report)
{
    const std::size_t size = options.quick ? std::min<std::size_t>(c.size, 512) : c.size;
    const bool full = size == c.size;
    const TRun plain = Run(c.chip, c.profile, waits.delayUs, waits.readDelayUs, false, size, c.readCost);
    const TRun fast = Run(c.chip, c.profile, waits.delayUs, waits.readDelayUs, true, size, c.readCost);
    const auto note = [](const TRun& run) { return run.ok ? std::string() : std::string("did not verify"); };
    report.Add({where + ", default", "time", plain.seconds, std::nullopt, "s", TGoal::None(), !plain.ok,
                note(plain)});
    std::string fastNote = note(fast);
    if (fast.ok && c.before > 0 && full)
        fastNote = "before: " + std::to_string(c.before).substr(0, std::to_string(c.before).find('.') + 3) + " s";
    report.Add({where + ", fast", "time", fast.seconds,
                c.limitSeconds > 0 && full ? std::optional<double>(c.limitSeconds) : std::nullopt, "s",
                c.goalSeconds > 0 && full ? TGoal::AtMost(c.goalSeconds) : TGoal::None(), !fast.ok, fastNote});
    report.Add({where, "default / fast", plain.seconds / fast.seconds, std::nullopt, "", TGoal::AtLeast(c.speedGoal),
                !plain.ok || !fast.ok, ""});
    report.Add({where + ", fast", "page writes", static_cast<double>(fast.pageWrites), std::nullopt, "",
                TGoal::None(), false, ""});
    report.Add({where + ", fast", "byte writes", static_cast<double>(fast.byteWrites), std::nullopt, "",
                TGoal::None(), false, ""});
    report.Add({where + ", fast", "byte reads (polls)", static_cast<double>(fast.byteReads), std::nullopt, "",
                TGoal::None(), false, ""});
    report.Add({where + ", fast", "lost page bytes", static_cast<double>(fast.lostPageBytes), std::nullopt, "",
                TGoal::AtMost(0), false, ""});
    report.Add({where + ", fast", "timing rules broken", static_cast<double>(fast.ruleBreaks), std::nullopt, "",
                TGoal::AtMost(0), false, ""});
    if (std::string(c.profile) != "ideal") {
        report.Add({where + ", fast", "line ops a byte, erase and write", fast.writeOpsPerByte, std::nullopt, "",
                    c.writeOpsGoal > 0 ? TGoal::AtMost(c.writeOpsGoal) : TGoal::None(), false, ""});
        report.Add({where + ", fast", "line ops a byte, whole run", fast.opsPerByte, std::nullopt, "",
                    TGoal::None(), false, ""});
        report.Add({where + ", default", "line ops a byte, whole run", plain.opsPerByte, std::nullopt, "",
                    TGoal::None(), false, ""});
    }
}

void ReportNotes(TReport& report)
{
    report.Note("Time: start-up, erase, write and verify as kavro-cli write does them. Ideal: the least a paced");
    report.Note("page write and verify can take; before: fast mode before page writes, two phases a bit and the");
    report.Note("read wait (both measured on an independent model).");
    report.Note("Page writes pace each data byte 425 µs (the longest write cycle, 3 MHz) after the one before;");
    report.Note("pages with few bytes go as byte writes. Byte reads: polls and the fallback's reads. Timing rules:");
    report.Note("short clock phases, setup after RST, MOSI setup, early MISO reads and instructions the busy chip");
    report.Note("ignored. A byte read back is 8 bits of 3 line operations each and a byte written 8 bits of 2 and");
    report.Note("a DTR change every other bit, so write and verify together cannot come under about 44 line");
    report.Note("operations a byte; the goal of 30 is on the page write. The AT89S8253 fills its 64-byte page");
    report.Note("buffer at once and programs it within 4.5 ms (waited 5); before its page writes, fast mode was");
    report.Note("the default mode there: the goal is a third of its time.");
}

} // namespace

void RunChipLimitBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(9,
                 "Write and verify at the chip's limit: AT89S52, 405 µs write cycle, and AT89S8253, 4.5 ms page "
                 "write; no 0xFF byte (virtual clock)",
                 "9-chip-limit.csv");
    for (const TCase& c : kCases) {
        const TDoctorWaits waits = c.delay != 0 ? TDoctorWaits{c.delay, 0} : DoctorWaits(c.profile);
        std::string where = std::string(c.label) + ", Prodleva " + std::to_string(waits.delayUs);
        if (waits.readDelayUs > 0)
            where += ", ProdlevaCteni " + std::to_string(waits.readDelayUs);
        if (c.delay == 0)
            where += " (doctor)";
        if (waits.delayUs == 0)
            report.Add({where, "time", 0, std::nullopt, "s", TGoal::None(), true, "the doctor found no delay"});
        else
            ReportCase(c, waits, where, options, report);
    }
    ReportNotes(report);
    report.End(options.resultsDir);
}

} // namespace kavro::bench
