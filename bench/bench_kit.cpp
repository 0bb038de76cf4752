// Benchmarks 3 and 4: the programmer link on the simulated kit with the
// host's real clock. 3: what one image byte costs, read (a 0x20
// instruction) and written (a 0x40 instruction and its 5 ms wait), in
// process and through a file descriptor (the fake serial device of the
// tests, in a child process). 4: whole kavro-cli write runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "cli/cli_main.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/timing.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"

namespace kavro::bench {

namespace {

constexpr std::uint32_t kDelays[] = {0, 2, 10, 100, 1000};
constexpr double kByteWriteUs = 5000;   // the default mode's wait after each written byte
constexpr double kPhasesPerInstruction = 4 * 24;
constexpr char kChip[] = "AT89S52";

// Image bytes per measurement: about 0.4 s of reading and 1 s of writing.
std::int32_t ReadCount(std::uint32_t delay, bool quick)
{
    const double us = kPhasesPerInstruction * delay + 2;
    return std::clamp(static_cast<std::int32_t>(400'000 / us), 4, 4096) / (quick ? 4 : 1);
}

std::int32_t WriteCount(std::uint32_t delay, bool quick)
{
    const double us = kPhasesPerInstruction * delay + kByteWriteUs;
    return std::clamp(static_cast<std::int32_t>(1'000'000 / us), 4, 256) / (quick ? 4 : 1);
}

double IdealReadUs(std::uint32_t delay)
{
    return kPhasesPerInstruction * delay;
}

double IdealWriteUs(std::uint32_t delay)
{
    return kPhasesPerInstruction * delay + kByteWriteUs;
}

// Microseconds per image byte, one entry per run.
struct TCost {
    std::vector<double> readUs;
    std::vector<double> writeUs;
};

TCost MeasureCost(TLORMAKITInterface& kit, std::uint32_t delay, int runs, bool quick)
{
    IClock& clock = kit.Clock();
    const double countsPerUs = static_cast<double>(clock.Frequency()) / 1e6;
    const std::int32_t reads = std::max(ReadCount(delay, quick), 1);
    const std::int32_t writes = std::max(WriteCount(delay, quick), 1);
    TMemoryStream image;
    image.SetSize(writes);
    std::fill(image.Memory(), image.Memory() + writes, std::uint8_t{0x5A});
    TMemoryStream flash;

    TCost cost;
    kit.ProgrammingEnable();
    for (int run = 0; run < runs; ++run) {
        std::int64_t start = clock.Counter();
        kit.ReadFlash(flash, reads, {});
        cost.readUs.push_back(static_cast<double>(clock.Counter() - start) / countsPerUs / reads);
        start = clock.Counter();
        kit.WriteImage(image, {});
        cost.writeUs.push_back(static_cast<double>(clock.Counter() - start) / countsPerUs / writes);
    }
    kit.SetResetLine(true);
    return cost;
}

void AddCostRows(TReport& report, const std::string& where, std::uint32_t delay, const TCost& cost, bool goals,
                 const std::string& note = {})
{
    const std::string caseName = "Prodleva " + std::to_string(delay) + ", " + where;
    const TGoal goal = goals && delay >= 10 ? TGoal::RatioAtMost(1.02) : TGoal::None();
    TRow read{caseName, "read (0x20) per byte", Median(cost.readUs), IdealReadUs(delay), "µs", goal, false, note};
    if (delay == 0)
        read.ideal.reset(); // no ideal to divide by: the figure is pure overhead
    report.Add(read);
    report.Add({caseName, "write (0x40 + 5 ms) per byte", Median(cost.writeUs), IdealWriteUs(delay), "µs", goal,
                false, note});
}

std::string FakeTtyLibrary()
{
    const std::string path = KAVRO_BENCH_FAKE_TTY;
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        return {};
    return path;
}

// An 8 KiB image, every tenth byte (819 of them, at random places) 0xFF,
// the others random values other than 0xFF.
std::vector<std::uint8_t> FullImage()
{
    std::mt19937 random(89);
    std::vector<std::uint8_t> bytes(8192);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 0xFF);
    std::vector<std::size_t> places(bytes.size());
    for (std::size_t k = 0; k < places.size(); ++k)
        places[k] = k;
    std::shuffle(places.begin(), places.end(), random);
    for (std::size_t k = 0; k < bytes.size() / 10; ++k)
        bytes[places[k]] = 0xFF;
    return bytes;
}

struct TRunShape {
    std::int64_t written = 0; // bytes that are not 0xFF
    std::int64_t pages = 0;   // 256-byte pages holding such a byte
};

TRunShape ShapeOf(const std::vector<std::uint8_t>& bytes)
{
    TRunShape shape;
    for (std::size_t first = 0; first < bytes.size(); first += 256) {
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), first + 256));
        const auto n = std::count_if(bytes.begin() + static_cast<std::ptrdiff_t>(first), end,
                                     [](std::uint8_t b) { return b != 0xFF; });
        shape.written += n;
        shape.pages += n > 0 ? 1 : 0;
    }
    return shape;
}

// The least a kavro-cli write run (start-up, erase, write, verify) can take,
// in microseconds: every bit phase exactly Prodleva, every sleep exactly its
// length. Start-up: Programming Enable and one identification pass (16 ISP
// bytes); the run: Programming Enable, erase, Programming Enable again (12).
// Sleeps: start-up 600 ms, the run 1600 ms. Default mode: 4 + 4 bytes and
// 5 ms a written byte. Fast mode: 4 bytes a written byte and the shortest
// data poll (the chip's write cycle and the last byte of the poll, or one
// whole read when that is longer), 258 bytes a page.
double IdealRunUs(const TRunShape& shape, std::uint32_t delay, bool fast)
{
    const double phase = 24.0 * delay;
    const double sleeps = 2'200'000;
    double bytes = 16 + 12;
    double waits = sleeps;
    if (!fast) {
        bytes += 8.0 * static_cast<double>(shape.written);
        waits += kByteWriteUs * static_cast<double>(shape.written);
    } else {
        const sim::TChipModel& chip = *sim::FindChipModel(kChip);
        const double cycleUs =
            chip.WriteCycleUs + static_cast<double>(chip.WriteCycleOsc) * 1e6 / static_cast<double>(sim::kDefaultOscillatorHz);
        bytes += 4.0 * static_cast<double>(shape.written) + 258.0 * static_cast<double>(shape.pages);
        waits += std::max(cycleUs + phase, 4 * phase) * static_cast<double>(shape.written);
    }
    return bytes * phase + waits;
}

std::string TemporaryPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("kavro-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One kavro-cli write run in process on the simulated chip; seconds, or a
// negative value when the run did not end with "Zápis O.K.".
double TimedWriteRun(const std::string& imagePath, std::uint32_t delay, bool fast)
{
    TMemorySettings settings;
    TSystemClock clock;
    std::ostringstream out;
    std::ostringstream err;
    TCliEnvironment env{settings, clock, out, err, false};
    std::vector<std::string> args{"--device", std::string("sim:") + kChip, "--delay", std::to_string(delay)};
    if (fast)
        args.push_back("--fast");
    args.push_back("write");
    args.push_back(imagePath);
    const std::int64_t start = clock.Counter();
    const int code = RunCli(args, env);
    const double seconds = static_cast<double>(clock.Counter() - start) / static_cast<double>(clock.Frequency());
    if (code != kExitOk || out.str() != "Probíhá zápis\nProbíhá verifikace\nZápis O.K.\n")
        return -1;
    return seconds;
}

// The median of `runs` write runs of the image; nothing once one failed.
std::optional<double> MedianWriteRun(const std::string& imagePath, std::uint32_t delay, bool fast, int runs)
{
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const double s = TimedWriteRun(imagePath, delay, fast);
        if (s < 0)
            return std::nullopt;
        seconds.push_back(s);
    }
    return Median(seconds);
}

} // namespace

void RunCostPerByteBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(3, "Cost per image byte on the simulated AT89S52 (TSystemClock)", "3-cost-per-byte.csv");
    for (const std::uint32_t delay : kDelays) {
        TSystemClock clock;
        auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel(kChip), clock);
        sim::TSimKit& chip = *lines;
        chip.SetLogLimit(0);
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "sim"), delay, clock);
        const TCost cost = MeasureCost(kit, delay, options.runs, options.quick);
        AddCostRows(report, "in process", delay, cost, true,
                    chip.Ignored() == 0 ? "" : std::to_string(chip.Ignored()) + " instructions ignored by the chip");
    }

    const std::string library = FakeTtyLibrary();
    std::optional<std::string> output;
    if (!library.empty()) {
        std::vector<std::string> args{"--child", "cost", "--runs", std::to_string(options.runs)};
        if (options.quick)
            args.push_back("--quick");
        output = RunChild(options.self, args,
                          {"LD_PRELOAD=" + library, "KAVRO_FAKE_TTY=" + TemporaryPath("tty"),
                           std::string("KAVRO_FAKE_CHIP=") + kChip});
    }
    std::map<std::string, std::vector<double>> figures;
    if (output)
        for (const auto& [key, value] : ParseChildFigures(*output))
            figures[key].push_back(value);
    for (const std::uint32_t delay : kDelays) {
        TCost cost{figures["read:" + std::to_string(delay)], figures["write:" + std::to_string(delay)]};
        if (cost.readUs.empty() || cost.writeUs.empty()) {
            const char* why = library.empty() ? "kavro_fake_tty not built" : "the child run failed";
            for (const char* figure : {"read (0x20) per byte", "write (0x40 + 5 ms) per byte"})
                report.Add({"Prodleva " + std::to_string(delay) + ", file descriptor", figure, 0, std::nullopt, "µs",
                            TGoal::None(), true, why});
            continue;
        }
        AddCostRows(report, "file descriptor", delay, cost, false);
    }
    report.Note("Ideal per image byte: one 4-byte instruction = 4 x 24 x Prodleva µs, plus 5000 µs after a write.");
    report.Note("File descriptor: the POSIX port code on the fake serial device (LD_PRELOAD kavro_fake_tty).");
    report.Note("Goal: ratio ≤ 1.02 at Prodleva ≥ 10 in process.");
    report.End(options.resultsDir);
}

int CostPerByteChild(int runs, bool quick)
{
    const char* device = std::getenv("KAVRO_FAKE_TTY");
    if (device == nullptr)
        return 1;
    for (const std::uint32_t delay : kDelays) {
        TSystemClock clock;
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::string(device), clock), delay, clock);
        if (kit.ProcessorName() != kChip)
            return 1;
        const TCost cost = MeasureCost(kit, delay, runs, quick);
        for (const double us : cost.readUs)
            std::printf("read:%u %.6f\n", delay, us);
        for (const double us : cost.writeUs)
            std::printf("write:%u %.6f\n", delay, us);
    }
    return 0;
}

void RunFullRunBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(4, "Full kavro-cli write run on the simulated AT89S52, in process (TSystemClock)", "4-full-run.csv");
    const std::vector<std::uint8_t> full = FullImage();
    // At Prodleva 1000 a whole image takes about 24 minutes: a part of it
    // is run and its ratio scaled to the whole image.
    const std::size_t partSize = options.quick ? 32 : 128;
    const std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(partSize));
    const std::string fullPath = TemporaryPath("8k.bin");
    const std::string partPath = TemporaryPath("part.bin");
    WriteFile(fullPath, full);
    WriteFile(partPath, part);

    struct TCase {
        std::uint32_t delay;
        bool fast;
        bool scaled;
        TGoal goal;
    };
    const TCase cases[] = {
        {10, false, false, TGoal::RatioAtMost(1.02)},
        {1000, false, true, TGoal::RatioAtMost(1.02)},
        {2, true, false, TGoal::AtMost(15)},
        {10, true, false, TGoal::None()},
    };
    const TRunShape fullShape = ShapeOf(full);
    for (const TCase& c : cases) {
        const bool scaled = c.scaled || options.quick;
        const TRunShape shape = ShapeOf(scaled ? part : full);
        const std::optional<double> median =
            MedianWriteRun(scaled ? partPath : fullPath, c.delay, c.fast, options.runs);
        const std::string caseName = std::string(c.fast ? "fast" : "default") + " mode, Prodleva " +
                                     std::to_string(c.delay);
        const double idealFull = IdealRunUs(fullShape, c.delay, c.fast) / 1e6;
        if (!median) {
            report.Add({caseName, "wall time", 0, idealFull, "s", c.goal, true, "the run did not end with Zápis O.K."});
            continue;
        }
        const double measured = *median;
        if (!scaled) {
            report.Add({caseName, "wall time", measured, idealFull, "s", c.goal, false,
                        std::to_string(fullShape.written) + " bytes written and verified"});
            continue;
        }
        const double idealPart = IdealRunUs(shape, c.delay, c.fast) / 1e6;
        report.Add({caseName + ", " + std::to_string(partSize) + "-byte part", "wall time", measured, idealPart, "s",
                    c.goal, false, std::to_string(shape.written) + " bytes written and verified"});
        report.Add({caseName, "wall time, scaled", measured / idealPart * idealFull, idealFull, "s", c.goal, false,
                    "estimate: the part's ratio times the whole image's ideal"});
    }
    std::error_code error;
    std::filesystem::remove(fullPath, error);
    std::filesystem::remove(partPath, error);
    report.Note("A run: start-up with identification, erase, write, verify (kavro-cli write, as the window's run).");
    report.Note("Image: 8 KiB, 819 bytes (10 %) 0xFF. Ideal: every bit phase exactly Prodleva and every sleep exact;");
    report.Note("fast mode's ideal polls each byte for exactly the chip's write cycle (0.405 ms at 12 MHz).");
    report.Note("Goals: ratio ≤ 1.02 at Prodleva ≥ 10; fast mode at Prodleva 2 under 15 s.");
    report.End(options.resultsDir);
}

} // namespace kavro::bench
