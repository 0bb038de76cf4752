// Benchmark 10: an AT89S52 written and verified through an FTDI adapter in
// synchronous bit-bang mode (the tests' fake adapter on the simulated kit,
// 1 ms a USB round trip), in fast mode, against the same image behind the
// 250 us-a-line-operation serial adapter model. Both on the virtual clock:
// the protocol's own time with the adapter's costs. Each path at the bit
// phase (and read wait) kavro-cli doctor recommends for it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/ftdi_libftdi.h"
#include "link/ftdi_lines.h"
#include "link/kit_interface.h"
#include "session/programming_session.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"
#include "tests/ftdi/fake_ftdi.h"

namespace kavro::bench {

namespace {

// Times fast-mode programming of one AT89S52 image over two simulated paths and adds the results
// to the report. RunFtdiBenchmark builds the image and gives it to ThroughFtdi, which plugs in a
// fake USB adapter, and to ThroughSerial, which wraps the simulated kit in a line-cost model. Both
// hand their lines to Program, so the same TimedWriteVerify sequence is measured on each. Every
// run has its own virtual clock, while the FTDI figures also come from the fake's shared state,
// read back through fake_ftdi::State(). After the comparison, the FTDI path is repeated with other
// sample clocks and with a shorter delay.
constexpr char kChip[] = "AT89S52";
constexpr std::uint32_t kRoundTripUs = 1000;
// A fixed value, whereas the serial path asks DoctorWaits at run time. If the doctor's advice for
// the bit-bang path changes, this has to be changed by hand.
constexpr std::uint32_t kDelay = 6; // what the doctor recommends through the FTDI bit-bang path
constexpr double kFullChipGoalSeconds = 5;
constexpr double kSpeedUpGoal = 20;

// The fixed seed makes every call repeat the same sequence, so both paths program identical bytes
// and a shorter image is the beginning of a longer one. The remainder by 0xFF gives 0 to 254, so
// 0xFF comes only from the one-in-ten branch.
std::vector<std::uint8_t> Image(std::size_t size)
{
    std::mt19937 random(89);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes)
        b = random() % 10 == 0 ? 0xFF : static_cast<std::uint8_t>(random() % 0xFF);
    return bytes;
}

// One run's figures. Only ok and seconds are filled for both paths; the other fields are set by
// ThroughFtdi and stay zero for a serial run.
struct TRun {
    bool ok = false;
    double seconds = 0;
    std::uint64_t rounds = 0;
    std::uint64_t sleptMs = 0;
    std::uint64_t lostBytes = 0;     // instructions the chip ignored, page bytes lost
    std::uint64_t shortPhases = 0;   // SCK pulses or phases shorter than the chip allows
    std::uint32_t sampleRate = 0;    // the adapter's clock once the stream started
    double measureSeconds = 0;       // opening the adapter and measuring its clock, before the run
};

// Always runs in fast mode. It returns a fresh TRun, so a caller must set its extra fields after
// assigning the result, or they are lost.
TRun Program(std::unique_ptr<ISerialLines> lines, TVirtualClock& clock, const std::vector<std::uint8_t>& bytes,
             TDoctorWaits waits, const std::function<void()>& atEnd = {})
{
    const TTimedRun timed = TimedWriteVerify(std::move(lines), clock, bytes, waits, true, atEnd);
    TRun run;
    run.ok = timed.ok;
    run.seconds = timed.seconds;
    return run;
}

// The chip string may carry options after the name, as in "AT89S52,cycle=480". Opening and
// programming share one try block, so a failure in either becomes a failed run and the benchmark
// goes on to its next case.
TRun ThroughFtdi(const std::vector<std::uint8_t>& bytes, const std::string& chip = kChip,
                 std::uint32_t ticksPerBaud = 64, std::uint32_t delay = kDelay)
{
    // 10 counts per counter read at 10 MHz make each read cost 1 µs of virtual time.
    TVirtualClock clock(10'000'000, 10);
    fake_ftdi::TFakeAdapter adapter;
    adapter.chip = chip;
    adapter.ticksPerBaud = ticksPerBaud;
    adapter.clock = &clock;
    adapter.roundTripUs = kRoundTripUs;
    // Must come before OpenLibFtdiDevice, which looks for the adapter described here.
    fake_ftdi::Plug(adapter);
    TUsbDevice device;
    device.vendor = "0403";
    device.product = "6001";
    device.bus = adapter.bus;
    device.address = adapter.address;
    // Taken before the adapter is opened, so sleptMs includes any sleeps during opening, while
    // seconds does not.
    const std::uint64_t slept = clock.SleptMs();
    TRun run;
    try {
        std::uint32_t rate = 0;
        // Opening is timed apart because TimedWriteVerify takes its own start only once the lines
        // exist.
        const std::int64_t opening = clock.Peek();
        auto lines = std::make_unique<TFtdiLines>(OpenLibFtdiDevice(device), clock);
        const double measureSeconds =
            static_cast<double>(clock.Peek() - opening) / static_cast<double>(clock.Frequency());
        // The callback reads the sample rate while the kit still holds the lines. The assignment
        // replaces the whole of run, which is why rate and measureSeconds wait in locals until
        // after it.
        run = Program(std::move(lines), clock, bytes, {delay, 0}, [&rate] { rate = fake_ftdi::State().sampleRate; });
        run.sampleRate = rate;
        run.measureSeconds = measureSeconds;
    } catch (const std::exception&) {
        run.ok = false;
    }
    // Read outside the try block, so a run that threw still reports its rounds and sleeps.
    const fake_ftdi::TFakeState state = fake_ftdi::State();
    run.rounds = state.rounds;
    run.sleptMs = clock.SleptMs() - slept;
    // Without a kit in the fake's state, the loss and phase counts stay 0; ok tells whether the
    // run itself succeeded.
    if (state.kit != nullptr) {
        run.lostBytes = state.kit->Ignored() + state.kit->LostPageBytes();
        run.shortPhases = state.kit->ShortPulses() + state.kit->TimingViolations();
    }
    return run;
}

// Uses the same clock settings as ThroughFtdi, so the two times can be divided by each other.
TRun ThroughSerial(const std::vector<std::uint8_t>& bytes, TDoctorWaits waits)
{
    TVirtualClock clock(10'000'000, 10);
    auto chip = std::make_unique<sim::TSimKit>(*sim::FindChipModel(kChip), clock);
    chip->SetLogLimit(0);
    auto lines = std::make_unique<sim::TAdapterLines>(std::move(chip), *sim::FindAdapterProfile("ftdi"), clock);
    return Program(std::move(lines), clock, bytes, waits);
}

} // namespace

void RunFtdiBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(10, "AT89S52 through an FTDI adapter in bit-bang mode vs the 250 µs serial path (virtual clock)",
                 "10-ftdi.csv");
    struct TCase {
        const char* label;
        std::size_t size;
        bool goals;
    };
    const TCase cases[] = {{"8 KiB", 8192, true}, {"256 B", 256, false}};
    // Asked once, since the advice depends on the adapter profile and not on the image size.
    const TDoctorWaits serialWaits = DoctorWaits("ftdi");
    for (const TCase& c : cases) {
        const std::vector<std::uint8_t> bytes = Image(options.quick ? std::min<std::size_t>(c.size, 1024) : c.size);
        const TRun ftdi = ThroughFtdi(bytes);
        const TRun serial = ThroughSerial(bytes, serialWaits);
        const std::string where = std::string(c.label) + ", fast mode";
        // The 5 s and 20x limits are meant for the full 8192 bytes, so neither a quick run nor the
        // 256-byte case is held to them.
        const bool full = c.goals && !options.quick;
        report.Add({where + ", FTDI bit-bang (1 ms a round trip), Prodleva " + std::to_string(kDelay), "time", ftdi.seconds, std::nullopt, "s",
                    full ? TGoal::AtMost(kFullChipGoalSeconds) : TGoal::None(), !ftdi.ok,
                    ftdi.ok ? "" : "the run did not verify"});
        report.Add({where + ", FTDI bit-bang", "USB rounds", static_cast<double>(ftdi.rounds), std::nullopt, "",
                    TGoal::None(), !ftdi.ok, ""});
        report.Add({where + ", FTDI bit-bang", "host sleeps (ms, settle and erase waits only)",
                    static_cast<double>(ftdi.sleptMs), std::nullopt, "ms", TGoal::None(), !ftdi.ok, ""});
        report.Add({where + ", serial, 250 µs a line operation, Prodleva " + std::to_string(serialWaits.delayUs) +
                        ", ProdlevaCteni " + std::to_string(serialWaits.readDelayUs),
                    "time", serial.seconds, std::nullopt, "s",
                    TGoal::None(), !serial.ok, serial.ok ? "" : "the run did not verify"});
        // Above 1 means FTDI is faster: with FTDI at 5 s, the serial run must take at least 100 s
        // to reach 20x.
        report.Add({where, "serial time / FTDI time", serial.seconds / ftdi.seconds, std::nullopt, "",
                    full ? TGoal::AtLeast(kSpeedUpGoal) : TGoal::None(), !ftdi.ok || !serial.ok, ""});
    }
    // The sample clock at 4, 16, 64 and 256 times the generator (measured at
    // start, the generator set again from it), a chip whose write cycle is
    // 480 us (the data sheet says 425), at the doctor's Prodleva.
    const std::vector<std::uint8_t> full = Image(options.quick ? 1024 : 8192);
    for (const std::uint32_t ticks : {4u, 16u, 64u, 256u}) {
        // The slower write cycle checks that programming follows the chip's real timing and not
        // the data sheet's figure.
        const TRun run = ThroughFtdi(full, std::string(kChip) + ",cycle=480", ticks);
        const std::string where = (options.quick ? "1 KiB" : "8 KiB") + std::string(", fast mode, FTDI clock ") +
                                  std::to_string(ticks) + "x its generator, write cycle 480 µs, Prodleva " +
                                  std::to_string(kDelay);
        // The 256x clock is timed without a limit, but the two zero-count goals below apply to
        // every clock, in quick mode too.
        report.Add({where, "time", run.seconds, std::nullopt, "s",
                    !options.quick && ticks <= 64 ? TGoal::AtMost(kFullChipGoalSeconds) : TGoal::None(), !run.ok,
                    run.ok ? "" : "the run did not verify"});
        report.Add({where, "bytes lost or sent too early", static_cast<double>(run.lostBytes), std::nullopt, "",
                    TGoal::AtMost(0), !run.ok, ""});
        report.Add({where, "phases shorter than the chip allows", static_cast<double>(run.shortPhases), std::nullopt,
                    "", TGoal::AtMost(0), !run.ok, ""});
        report.Add({where, "sample clock after the measurement", run.sampleRate / 1e6, std::nullopt, "MHz",
                    TGoal::None(), !run.ok, ""});
        report.Add({where, "opening and clock measurement before the run (not in its time)",
                    run.measureSeconds * 1e3, std::nullopt, "ms", TGoal::None(), !run.ok, ""});
    }
    // Settings never touched: the bit-bang path's own phase.
    const TRun untouched = ThroughFtdi(Image(2048), kChip, 64, 3);
    // This run uses a delay of 3 instead of kDelay. Its image is 2048 bytes in quick mode as well,
    // so the 10 s limit always applies.
    report.Add({"2 KiB, fast mode, FTDI, Prodleva never set (the path's own 3 µs)", "time", untouched.seconds,
                std::nullopt, "s", TGoal::AtMost(10), !untouched.ok, untouched.ok ? "" : "the run did not verify"});
    report.Note("The FTDI adapter: the tests' fake (tests/ftdi) with the sample clock libftdi and the FT232R");
    report.Note("document at most, 1 ms a write-and-read round. Host sleeps happen only for waits of 10 ms and more");
    report.Note("(the settle waits around RST and the erase), never inside an instruction or a write cycle.");
    report.Note("Goals: 8 KiB in ≤ 5 s and ≥ 20x faster than the serial path.");
    report.End(options.resultsDir);
}

} // namespace kavro::bench
