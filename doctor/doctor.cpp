#include "doctor/doctor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "core/usb_serial_drivers.h"
#include "doctor/fast_proof.h"
#include "link/bitbang_flash_writer.h"
#include "link/serial_port.h"
#include "session/programming_mode.h"
#include "link/usb_sysfs.h"
#if !defined(_WIN32)
#include "link/ftdi_adapters.h"
#endif
#include "settings/settings_keys.h"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// Slowest first: a cached-CTS adapter needs about its refresh period (1 ms),
// a fresh one reads down to the chip's own limit.
constexpr std::uint32_t kLadder[] = {1000, 300, 100, 30, 10, 3};
// When the first delay does not read reliably: slower ones, for adapters
// whose CTS is refreshed even less often, the first that reads is taken.
constexpr std::uint32_t kSlowLadder[] = {2000, 5000, 10000};
constexpr int kReadsPerDelay = 3;
constexpr std::uint32_t kMinimumDelayUs = 3; // SCK phases of 8 periods of a 3 MHz crystal, with margin
constexpr std::uint32_t kDelayMargin = 2;
// The read wait is searched to about a fiftieth of itself (at least 4 us).
constexpr std::uint32_t kReadWaitStepUs = 4;
constexpr std::uint32_t kReadWaitSteps = 50;
// The margin on the read wait found: an adapter's refresh of its cached
// modem status follows the USB frames of its host, whose timing drifts with
// the host's load and the other devices on the bus; a quarter more than the
// shortest wait that read a page right covers that spread, at a quarter of
// the cost the old doubling had.
constexpr std::uint32_t kReadWaitMarginPercent = 25;
// Instructions of the re-check: as many read bits as a page read's 256
// answer bytes, at 32 read bits an instruction.
constexpr std::int32_t kRecheckReads = 256 * 8 / 32;
constexpr std::uint32_t kIdleSignature = kIdleLineSignature;   // CTS never on: MISO reads 1
constexpr std::uint32_t kStuckSignature = kStuckLineSignature; // CTS always on: MISO reads 0

// The usual USB-serial chips by their USB ids, for devices whose product
// string does not say.
struct TUsbChip {
    std::string_view vendor;
    std::string_view product;
    const char* chip;
};

constexpr TUsbChip kUsbChips[] = {
    {"0403", "6001", "FTDI FT232R/FT232BM"},
    {"0403", "6010", "FTDI FT2232"},
    {"0403", "6011", "FTDI FT4232"},
    {"0403", "6014", "FTDI FT232H"},
    {"0403", "6015", "FTDI FT-X"},
    {"10c4", "ea60", "Silicon Labs CP2102/CP2104"},
    {"10c4", "ea70", "Silicon Labs CP2105"},
    {"1a86", "7523", "WCH CH340"},
    {"1a86", "5523", "WCH CH341"},
    {"067b", "2303", "Prolific PL2303"},
    {"067b", "23a3", "Prolific PL2303GC"},
};

// One check of a line operation.
struct TLineCheck {
    const char* name;
    void (*run)(TSPort& port);
    const char* hint; // why it may fail, or nullptr
};

// Ends with the clock idle (break on) and the processor running (RTS on),
// as the kit's start-up expects.
constexpr TLineCheck kLineChecks[] = {
    {"break zapnout", [](TSPort& port) { port.SetBreak(true); },
     "adaptér neumí break (některé klony PL2303, druhý port CP2105): hodiny SCK nelze vytvořit, použijte jiný "
     "adaptér"},
    {"break vypnout", [](TSPort& port) { port.SetBreak(false); }, nullptr},
    {"break zapnout", [](TSPort& port) { port.SetBreak(true); }, nullptr},
    {"DTR vypnout", [](TSPort& port) { port.SetDTR(false); }, nullptr},
    {"DTR zapnout", [](TSPort& port) { port.SetDTR(true); }, nullptr},
    {"RTS vypnout", [](TSPort& port) { port.SetRTS(false); }, nullptr},
    {"RTS zapnout", [](TSPort& port) { port.SetRTS(true); }, nullptr},
    {"stav linek (CTS)", [](TSPort& port) { port.GetModemStatus(); }, nullptr},
};

// The likely causes of an answer that names no chip.
struct TSymptom {
    std::uint32_t signature;
    const char* cause;
};

constexpr TSymptom kSymptoms[] = {
    {kIdleSignature, "procesor neodpovídá: chybí napájení nebo krystal, vadný kabel, nebo adaptér neposílá break "
                     "(hodiny SCK)"},
    {kStuckSignature, "linka CTS je stále zapnutá: adaptér CDC-ACM, který CTS nečte, nebo zkrat na lince dat "
                      "z procesoru"},
};

// A chip that answers Programming Enable but whose lock bits hide its
// signature: no cable or supply fault, and no delay reads it.
constexpr char kLockedCause[] = "procesor odpovídá, ale podpis skrývá: je zřejmě uzamčen (zámek 3 nebo 4); "
                                "číst jej nelze, smazání (kavro-cli erase) zámek zruší";

constexpr char kUnknownCause[] = "neznámý nebo posunutý podpis: Prodleva je pro tento adaptér příliš krátká "
                                 "(CTS z mezipaměti, opožděné linky), nebo rušení na kabelu";

std::string Decimal(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    std::string result = text.str();
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string Hex24(std::uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::uppercase << std::hex << std::setw(6) << std::setfill('0') << value;
    return text.str();
}

std::string Hex8(std::uint8_t value)
{
    std::ostringstream text;
    text << "0x" << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(value);
    return text.str();
}

std::string Seconds(double us)
{
    return Decimal(us / 1e6, 1) + " s";
}

// Linux: the driver and the USB ids sysfs gives for the tty.
void ReportDriver(const std::string& devicePath, const std::string& sysfsRoot, IDoctorReport& report)
{
    constexpr std::string_view kDev = "/dev/";
    if (devicePath.compare(0, kDev.size(), kDev) != 0) {
#ifdef _WIN32
        // Windows names no driver for a COM port the way sysfs does.
        report.Line("Ovladač: nezjištěn (systém ovladač portu neuvádí)");
#else
        report.Line("Ovladač: nezjištěn (cesta nevede do /dev)");
#endif
        return;
    }
    const auto tty = TtyDeviceOf(devicePath, sysfsRoot);
    if (!tty) {
        const std::string name = fs::path(devicePath).filename().string();
        report.Line("Ovladač: nezjištěn (" + (fs::path(sysfsRoot) / "class" / "tty" / name).string() +
                    " neuvádí ovladač)");
        return;
    }
    const std::string& driver = tty->driver;
    std::string line = "Ovladač: " + driver;
    if (const auto& usb = tty->usb) {
        line += ", USB " + usb->vendor + ":" + usb->product;
        const auto chip = std::find_if(std::begin(kUsbChips), std::end(kUsbChips), [&](const TUsbChip& c) {
            return c.vendor == usb->vendor && c.product == usb->product;
        });
        if (chip != std::end(kUsbChips))
            line += std::string(" ") + chip->chip;
        if (!usb->productName.empty())
            line += " (" + usb->productName + ")";
    }
    report.Line(line);
    const auto known = std::find_if(std::begin(kUsbSerialDrivers), std::end(kUsbSerialDrivers),
                                    [&](const TUsbSerialDriver& facts) { return facts.driver == driver; });
    if (known != std::end(kUsbSerialDrivers))
        report.Line(std::string("  ") + known->facts);
    else
        report.Line("  o tomto ovladači nic nevíme: rozhodne zkouška níže");
}

// An FTDI chip with synchronous bit-bang behind the tty, or the adapter a
// "ftdi:" path names: what it is, that bit-bang is there, and that fast
// mode uses it (the checks below then run through it when the path is
// "ftdi:"; its line operations are USB rounds then).
void ReportFtdi(const std::string& devicePath, const std::string& sysfsRoot, IDoctorReport& report)
{
#if !defined(_WIN32)
    constexpr std::string_view kFtdiPrefix = "ftdi:";
    if (devicePath.compare(0, kFtdiPrefix.size(), kFtdiPrefix) == 0) {
        report.Line("Adaptér FTDI v režimu bit-bang: instrukce i celé stránky jdou jedním přenosem USB");
        return;
    }
    const auto adapter = FtdiAdapterBehind(devicePath, sysfsRoot);
    if (!adapter)
        return;
    report.Line("Adaptér " + FtdiAdapterName(*adapter) +
                ": umí synchronní bit-bang; rychlý režim (Rychle=1, --fast) jej použije místo sériového "
                "portu, změřte jej příkazem kavro-cli doctor --device ftdi:" + adapter->serial);
#else
    static_cast<void>(devicePath);
    static_cast<void>(sysfsRoot);
    static_cast<void>(report);
#endif
}

// Every line operation once; false (and the failure reported) at the first
// that fails.
bool CheckLines(TSPort& port, IDoctorReport& report)
{
    for (const TLineCheck& check : kLineChecks) {
        check.run(port);
        const int error = port.LastError();
        if (error == 0)
            continue;
        std::string line = std::string("Operace s linkou selhala: ") + check.name + " (" + port.LastErrorText() + ")";
        if (check.hint != nullptr)
            line += std::string(": ") + check.hint;
        report.Line(line);
        return false;
    }
    report.Line("Operace s linkami: break, DTR, RTS i stav CTS fungují");
    return true;
}

// Timed operations that change nothing: break already on, and the status.
TLineCost MeasureLineCost(TSPort& port, IClock& clock, int samples)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(std::max(samples, 1)));
    const double perCount = 1e6 / static_cast<double>(clock.Frequency());
    for (int k = 0; k < std::max(samples, 1); ++k) {
        const std::int64_t start = clock.Counter();
        if (k % 2 == 0)
            port.SetBreak(true);
        else
            port.GetModemStatus();
        us.push_back(static_cast<double>(clock.Counter() - start) * perCount);
    }
    return SummariseLineCost(std::move(us));
}

struct TLadderStep {
    std::uint32_t delayUs = 0;
    std::uint8_t enableAnswer = 0xFF;
    std::array<std::uint32_t, kReadsPerDelay> signatures{};
    bool good = false;
};

TLadderStep ReadAt(TLORMAKITInterface& kit, std::uint32_t delayUs, std::optional<std::uint32_t> expected,
                   std::uint32_t readDelayUs = 0)
{
    TLadderStep step;
    step.delayUs = delayUs;
    kit.SetDelay(delayUs);
    kit.SetReadDelay(readDelayUs);
    kit.ProgrammingEnable();
    step.enableAnswer = kit.LastEnableAnswer();
    for (std::uint32_t& signature : step.signatures)
        signature = kit.Identify();
    const std::uint32_t first = step.signatures[0];
    const bool stable = std::all_of(step.signatures.begin(), step.signatures.end(),
                                    [&](std::uint32_t s) { return s == first; });
    const bool answered = step.enableAnswer == kEnableAnswer;
    step.good = answered && stable && ChipPresenceOf(answered, first) == TChipPresence::Answers &&
                expected.value_or(first) == first;
    return step;
}

std::string StepLine(const TLadderStep& step)
{
    std::string line = "Prodleva " + std::to_string(step.delayUs) + " µs: povolení programování " +
                       Hex8(step.enableAnswer) + ", podpis";
    for (const std::uint32_t signature : step.signatures)
        line += " " + Hex24(signature);
    line += " (" + ProcessorNameFor(step.signatures[0]) + ")";
    line += step.good ? ": v pořádku" : ": chybně";
    return line;
}

const char* CauseOf(std::uint32_t signature)
{
    const auto known = std::find_if(std::begin(kSymptoms), std::end(kSymptoms),
                                    [&](const TSymptom& s) { return s.signature == signature; });
    return known != std::end(kSymptoms) ? known->cause : kUnknownCause;
}

bool LooksLocked(const TLadderStep& step)
{
    return ChipPresenceOf(step.enableAnswer == kEnableAnswer, step.signatures[0]) == TChipPresence::LockedHidden;
}

void ReportSymptom(const TLadderStep& step, IDoctorReport& report)
{
    const std::uint32_t signature = step.signatures[0];
    report.Line("Procesor: " + ProcessorNameFor(signature));
    report.Line(std::string("Pravděpodobná příčina: ") + (LooksLocked(step) ? kLockedCause : CauseOf(signature)));
    report.Line("Žádná Prodleva nečetla spolehlivě: doporučení nelze dát");
}

// The clock phase and the read wait apart.
struct TSplitWait {
    std::uint32_t phaseUs = 0;
    std::uint32_t readUs = 0;
};

std::string SplitLine(const TLadderStep& step, std::uint32_t readUs)
{
    return "Fáze hodin " + std::to_string(step.delayUs) + " µs, čekání před čtením " + std::to_string(readUs) +
           " µs: " + (step.good ? "v pořádku" : "chybně");
}

// The first bytes of the flash read at the read wait.
std::vector<std::uint8_t> FlashAt(TLORMAKITInterface& kit, std::uint32_t readUs)
{
    kit.SetReadDelay(readUs);
    kit.ProgrammingEnable();
    TMemoryStream flash;
    kit.ReadFlash(flash, kRecheckReads, {});
    return flash.Bytes();
}

// A few reads can pass by luck: a wait a little short of the adapter's
// refresh fails only for the bits whose edge came just after a refresh. As
// many read bits as a page read of 256 bytes has meet every such alignment:
// the signature read back that often, and the flash's first bytes read at
// the wait and compared with the same bytes read at a wait known to be long
// enough (`referenceUs`). The default mode reads every bit of an
// instruction, 32 of them.
bool ReadsAPageAt(TLORMAKITInterface& kit, std::uint32_t phaseUs, std::uint32_t readUs, std::uint32_t referenceUs,
                  std::uint32_t expected, IDoctorReport& report)
{
    kit.SetDelay(phaseUs);
    kit.SetReadDelay(readUs);
    kit.ProgrammingEnable();
    bool good = kit.LastEnableAnswer() == kEnableAnswer;
    for (std::int32_t k = 0; good && k < kRecheckReads; k += 3)
        good = kit.Identify() == expected;
    good = good && FlashAt(kit, readUs) == FlashAt(kit, referenceUs);
    report.Line("Ověření čtením celé stránky, fáze hodin " + std::to_string(phaseUs) + " µs, čekání před čtením " +
                std::to_string(readUs) + " µs: " + (good ? "v pořádku" : "chybně"));
    return good;
}

// The read wait between the last wait that read wrong and the first that
// read well: halved until the step is fine, then re-checked with a page's
// worth of reads, moving up while that fails.
std::uint32_t FineReadWait(TLORMAKITInterface& kit, std::uint32_t phaseUs, std::uint32_t failingUs,
                           std::uint32_t passingUs, std::uint32_t expected, IDoctorReport& report)
{
    const std::uint32_t longUs = passingUs;
    while (passingUs - failingUs > std::max(kReadWaitStepUs, passingUs / kReadWaitSteps)) {
        const std::uint32_t wait = failingUs + (passingUs - failingUs) / 2;
        const TLadderStep step = ReadAt(kit, phaseUs, expected, wait);
        report.Line(SplitLine(step, wait));
        (step.good ? passingUs : failingUs) = wait;
    }
    while (passingUs < longUs && !ReadsAPageAt(kit, phaseUs, passingUs, 2 * longUs, expected, report))
        passingUs = std::min(longUs, passingUs + std::max(kReadWaitStepUs, passingUs / kReadWaitSteps * 4));
    return passingUs;
}

// With reads waiting `longUs` (the smallest delay that read alone), the
// rungs of the ladder below it are tried as the clock phase down to the
// first wrong read; at the smallest good phase the rungs below `longUs`
// are tried as the read wait the same way, and the wait is then searched
// finely between the first rung that read wrong and the last that read well
// (FineReadWait). Nothing when no phase below `longUs` reads: the phase
// itself is what the reads need.
std::optional<TSplitWait> MeasureReadWait(TLORMAKITInterface& kit, std::uint32_t longUs, std::uint32_t expected,
                                          IDoctorReport& report)
{
    std::optional<std::uint32_t> phase;
    for (const std::uint32_t delay : kLadder) {
        if (delay >= longUs)
            continue;
        const TLadderStep step = ReadAt(kit, delay, expected, longUs);
        report.Line(SplitLine(step, longUs));
        if (!step.good)
            break;
        phase = delay;
    }
    if (!phase)
        return std::nullopt;
    TSplitWait split{*phase, longUs};
    std::optional<std::uint32_t> failing;
    for (const std::uint32_t wait : kLadder) {
        if (wait >= longUs)
            continue;
        const TLadderStep step = ReadAt(kit, *phase, expected, wait);
        report.Line(SplitLine(step, wait));
        if (!step.good) {
            failing = wait;
            break;
        }
        split.readUs = wait;
    }
    if (failing)
        split.readUs = FineReadWait(kit, *phase, *failing, split.readUs, expected, report);
    return split;
}

// The reads' share of a full write and verify beyond what the lines do
// anyway. A read comes the read wait after the edge that shifted its bit,
// and what passed since that edge counts: in the default mode a phase
// (every bit of both instructions of a byte is read), in fast mode the low
// phase, the rising edge's line operation and the high phase (the verify's
// 8 bits a byte).
double ReadWaitUs(std::int32_t bytes, std::uint32_t delayUs, std::uint32_t readDelayUs, double opCostUs, bool fast)
{
    const double passed = fast ? 2.0 * delayUs + opCostUs : delayUs;
    const double beyond = std::max(0.0, readDelayUs - passed);
    return bytes * (fast ? 8.0 : 64.0) * beyond;
}

// opCostUs: a line operation's cost within a bit; pacedByteUs, for a
// transport that paces its waits itself, what a byte takes to clock at the
// recommended Prodleva and the measured sample clock (nullopt: the serial
// path's estimate).
void ReportRecommendation(TDoctorResult& result, double opCostUs, std::optional<double> pacedByteUs,
                          IDoctorReport& report)
{
    const std::string& name = result.processorName;
    const std::uint32_t delayUs = *result.delayUs;
    const std::uint32_t readDelayUs = *result.readDelayUs;
    report.Line("Doporučené nastavení: Prodleva=" + std::to_string(delayUs));
    if (readDelayUs > 0)
        report.Line("Doporučené nastavení: ProdlevaCteni=" + std::to_string(readDelayUs));
    if (result.fastProven)
        report.Line("Doporučené nastavení: Rychle=1");
    const std::int32_t bytes = FlashSizeFor(name);
    const auto estimate = [&](bool fast) {
        if (pacedByteUs)
            return EstimatePacedWriteVerifyUs(bytes, *pacedByteUs, fast);
        return EstimateWriteVerifyUs(bytes, delayUs, opCostUs, fast) +
               ReadWaitUs(bytes, delayUs, readDelayUs, opCostUs, fast);
    };
    result.defaultEstimateUs = estimate(false);
    std::string line = "Odhad zápisu a verifikace celé paměti " + name + " (" + std::to_string(bytes) +
                       " B): běžný režim " + Seconds(result.defaultEstimateUs);
    if (FastModeFor(name)) {
        result.fastEstimateUs = estimate(true);
        line += ", rychlý režim (Rychle=1) " + Seconds(result.fastEstimateUs);
    } else {
        line += ", rychlý režim pro " + name + " není";
    }
    report.Line(line);
}

// What a run's estimate rests on (ReportRecommendation's opCostUs and
// pacedByteUs).
struct TRunCost {
    double opCostUs = 0;
    std::optional<double> pacedByteUs;
};

// The checks up to the recommendation, on the port opened here and closed
// again before the fast mode is tried; what a bit costs through cost.
TDoctorResult Check(TSettingsStore& settings, IClock& clock, const TKitOptions& kit, const TDoctorOptions& options,
                    IDoctorReport& report, TRunCost& cost);

} // namespace

std::span<const std::uint32_t> DoctorDelayLadder()
{
    return kLadder;
}

std::string UnknownChipHint(std::uint32_t signature)
{
    if (ChipPresenceOf(false, signature) == TChipPresence::Answers)
        return {};
    std::string cause = CauseOf(signature);
    if (cause[0] >= 'a' && cause[0] <= 'z') // the causes begin with an ASCII letter
        cause[0] = static_cast<char>(cause[0] - 'a' + 'A');
    return cause + ".\nPříčinu zjistí příkaz kavro-cli doctor.";
}

std::uint32_t RecommendedDelay(std::uint32_t smallestGoodUs)
{
    return std::max(kMinimumDelayUs, smallestGoodUs * kDelayMargin);
}

std::uint32_t RecommendedReadDelay(std::uint32_t smallestGoodUs)
{
    return (smallestGoodUs * (100 + kReadWaitMarginPercent) + 99) / 100;
}

namespace {

// A transport with a sample clock of its own: the rate measured at its
// start, and which bit phase a run takes there, the Prodleva set or the
// transport's own when none was.
void ReportTransport(const TKitConfig& config, const IIspTiming& transport, IDoctorReport& report)
{
    if (const std::uint32_t rate = transport.SampleRate(); rate > 0)
        report.Line("Změřený takt vzorkování adaptéru: " + std::to_string(rate) + " vzorků za sekundu");
    const auto own = transport.UnsetBitPhaseUs();
    if (!own)
        return;
    if (config.delaySet)
        report.Line("Prodleva " + std::to_string(config.delay) + " µs je nastavena: běh ji použije i zde");
    else
        report.Line("Prodleva není nastavena: běh zde použije vlastní prodlevu " + std::to_string(*own) +
                    " µs (8 period nejpomalejšího krystalu 3 MHz s rezervou)");
}

} // namespace

TDoctorResult RunDoctor(TSettingsStore& settings, IClock& clock, const TKitOptions& kit,
                        const TDoctorOptions& options, IDoctorReport& report)
{
    TRunCost cost;
    TDoctorResult result = Check(settings, clock, kit, options, report, cost);
    if (result.verdict != TDoctorVerdict::Ready)
        return result;
    result.fastAvailable = FastModeFor(result.processorName);
    if (result.fastAvailable)
        result.fastProven = ProveFastMode(ResolveKitConfig(settings, kit), clock, kit.openers,
                                          {*result.delayUs, result.readDelayUs.value_or(0)}, options.interrupt,
                                          report);
    ReportRecommendation(result, cost.opCostUs, cost.pacedByteUs, report);
    return result;
}

namespace {

TDoctorResult Check(TSettingsStore& settings, IClock& clock, const TKitOptions& kit, const TDoctorOptions& options,
                    IDoctorReport& report, TRunCost& cost)
{
    TDoctorResult result;
    const TKitConfig config = ResolveKitConfig(settings, kit);
    const std::string& path = config.path;
    if (!config.fromPortNumber)
        report.Line("Zařízení: " + path);
    else
        report.Line("Zařízení: " + config.deviceName + " = " + (path.empty() ? "(žádná cesta)" : path));
    ReportDriver(path, options.sysfsRoot, report);
    ReportFtdi(path, options.sysfsRoot, report);

    std::unique_ptr<TSPort> port;
    try {
        port = OpenKitPort(config, clock, kit.openers);
    } catch (const Exception& e) {
        report.Line(e.Message());
        return result;
    }
    ReportTransport(config, port->Transport(clock), report);
    if (!CheckLines(*port, report))
        return result;
    result.lineCost = MeasureLineCost(*port, clock, options.costSamples);
    report.Line("Cena jedné operace s linkou: medián " + Decimal(result.lineCost.medianUs, 1) + " µs, p90 " +
                Decimal(result.lineCost.p90Us, 1) + " µs (" + std::to_string(std::max(options.costSamples, 1)) +
                " měření)");

    result.verdict = TDoctorVerdict::NoChip;
    // Lines with a bit-bang stream of their own send whole instructions:
    // their line cost is no part of a bit's.
    IIspTransport& transport = port->Transport(clock);
    const double bitOpCostUs = transport.PacesWaits() ? 0 : result.lineCost.medianUs;
    TLORMAKITInterface chip(std::move(port), kLadder[0], clock);
    chip.SetInterruptFlag(options.interrupt);
    // Each step of the ladder enters programming mode; an interrupt or a
    // report that cannot be written still lets the processor run.
    TProgrammingMode programming(chip);
    std::optional<TLadderStep> first;
    std::optional<std::uint32_t> smallestGood;
    for (const std::uint32_t delay : kLadder) {
        const TLadderStep step = ReadAt(chip, delay, first ? std::optional(first->signatures[0]) : std::nullopt);
        report.Line(StepLine(step));
        if (!first)
            first = step;
        if (!step.good)
            break;
        smallestGood = delay;
    }
    // A locked chip reads the same at every delay.
    if (!smallestGood && !LooksLocked(*first)) {
        for (const std::uint32_t delay : kSlowLadder) {
            // Which clock phase the chip answers in was judged at the first
            // delay, where it read wrong: judged again at this one.
            chip.SetDelay(delay);
            chip.Reidentify();
            const TLadderStep step = ReadAt(chip, delay, std::nullopt);
            report.Line(StepLine(step));
            if (step.good) {
                first = step;
                smallestGood = delay;
                break;
            }
        }
    }
    result.processorName = ProcessorNameFor(first->signatures[0]);
    if (!smallestGood) {
        programming.Leave();
        ReportSymptom(*first, report);
        return result;
    }
    const std::optional<TSplitWait> split = MeasureReadWait(chip, *smallestGood, first->signatures[0], report);
    programming.Leave();
    report.Line("Procesor: " + result.processorName);
    result.verdict = TDoctorVerdict::Ready;
    result.delayUs = RecommendedDelay(split ? split->phaseUs : *smallestGood);
    result.readDelayUs = split ? RecommendedReadDelay(split->readUs) : 0;
    cost.opCostUs = bitOpCostUs;
    if (transport.PacesWaits()) {
        // The estimate at the recommended phase on the measured clock.
        chip.SetDelay(*result.delayUs);
        cost.pacedByteUs = transport.ExchangeUs(256) / 256.0;
    }
    return result;
}

} // namespace

} // namespace kavro
