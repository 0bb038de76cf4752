// The setup check on every adapter profile, on a virtual clock: what it finds,
// what it recommends, and that the recommended delay then programs the chip.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "doctor/doctor.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing_support::StreamOf;
using testing_support::TScratchDir;

// Runs the doctor against simulated adapters and checks its verdict, its report and the delays it
// recommends. RunDoctor gets settings, a clock and kit options, tries a falling ladder of delays
// and sends its text line by line to a report object, which here stores the lines for searching.
// The recommended values then go into a real programming session, which has to succeed with them.
// Later tests give the doctor a made-up sysfs tree to name drivers from, and run it as a command
// to check exit codes and what is saved to the settings.
class TRecordedReport final : public IDoctorReport {
public:
    void Line(const std::string& text) override { lines.push_back(text); }
    bool Has(const std::string& part) const
    {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Compares whole lines, which a partial search cannot replace: a search for Prodleva=6 would
    // also be satisfied by Prodleva=600.
    bool HasLine(const std::string& whole) const
    {
        return std::find(lines.begin(), lines.end(), whole) != lines.end();
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    // Kept in the order of arrival, because tests look at the first line, the last one and fixed
    // positions.
    std::vector<std::string> lines;
};

// A cached CTS refreshed only every 5 ms: no delay of the falling ladder
// outlasts it, the slower ones after it do.
constexpr sim::TAdapterProfile kSlowCache{250, 5000, false, false, 0};

std::unique_ptr<ISerialLines> OpenSlowCache(const std::string& path, IClock& clock)
{
    // The profile is passed by address; it has static storage, so the pointer stays valid however
    // long the adapter lives.
    return sim::BehindAdapter(sim::OpenSimulatedKit(path, clock), &kSlowCache, clock);
}

// A Linux device path with a plain simulated AT89S52 behind it.
std::unique_ptr<ISerialLines> OpenDevChip(const std::string&, IClock& clock)
{
    // The result of FindChipModel is dereferenced unchecked, so the name here has to be one that
    // the simulator knows.
    return std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
}

// The start of a device path selects the function that opens it. These entries keep the tests on
// simulated chips, even for paths under /dev/.
constexpr TDeviceOpener kOpeners[] = {
    {"slowcache:", OpenSlowCache},
    {"sim:", sim::OpenSimulatedKit},
    {"/dev/", OpenDevChip},
};

// Every counter read costs 1 us, so that the long delays of the ladder cost
// few turns of the spin loop.
TVirtualClock SlowReadClock()
{
    // 10 ticks for each read at 10 MHz make 1 us.
    return TVirtualClock(10'000'000, 10);
}

// A kit option set with just the device and the test openers; callers add delays where they need
// them.
TKitOptions OptionsFor(const std::string& device)
{
    TKitOptions options;
    options.device = device;
    options.openers = kOpeners;
    return options;
}

// Varied bytes, none 0xFF (each one written), both MSBs.
std::vector<std::uint8_t> SmallImage()
{
    std::vector<std::uint8_t> bytes;
    // From k = 7 on the sum exceeds one byte and the cast keeps the low part: 7 * 37 + 5 is 264,
    // stored as 0x08. None of the 24 sums ends in 0xFF.
    for (int k = 0; k < 24; ++k)
        bytes.push_back(static_cast<std::uint8_t>(k * 37 + 5 == 0xFF ? 0 : k * 37 + 5));
    return bytes;
}

TRunOutcome WriteAt(const std::string& device, std::uint32_t delay, bool fast, std::uint32_t readDelay = 0)
{
    TMemorySettings settings;
    TVirtualClock clock = SlowReadClock();
    TKitOptions options = OptionsFor(device);
    options.delay = static_cast<std::int32_t>(delay);
    options.readDelay = static_cast<std::int32_t>(readDelay);
    options.fast = fast;
    const auto kit = OpenKit(settings, clock, options);
    TProgrammingSession session(*kit);
    TSilentObserver observer;
    TMemoryStream image = StreamOf(SmallImage());
    return session.Run(image, true, observer).outcome;
}

// Behind the cached modem status, every read wait from none to well past the
// recommendation, in both modes: a run that ends "Zápis O.K." has the
// image in the chip, whatever stale reads the short waits gave; the waits
// the doctor found (the recommendation less its margin, and the
// recommendation) end O.K., and waits well short of them do not. The
// recommendation is a quarter over the wait found, far below the doubled
// ladder rung it used to be.
TEST(Doctor, ReadWaitsShortOfTheCacheNeverEndInOk)
{
    TMemorySettings settings;
    TVirtualClock doctorClock = SlowReadClock();
    TRecordedReport report;
    const TDoctorResult result = RunDoctor(settings, doctorClock, OptionsFor("sim:AT89S52,adapter=ch341"), {}, report);
    ASSERT_TRUE(result.readDelayUs) << report.Text();
    const std::uint32_t recommended = *result.readDelayUs;
    const std::uint32_t found = recommended * 100 / 125;
    EXPECT_LT(recommended, 1250u) << report.Text();
    EXPECT_TRUE(report.Has("Ověření čtením celé stránky")) << report.Text();

    TScratchDir dir("kavro-doctor-stale");
    const std::vector<std::uint8_t> image = SmallImage();
    for (const bool fast : {false, true}) {
        for (const std::uint32_t wait : {0u, 300u, 600u, found / 2, found - found / 10, found, recommended}) {
            SCOPED_TRACE(std::string(fast ? "fast, " : "default, ") + std::to_string(wait) + " us");
            const std::string flash = dir.Path("flash-" + std::to_string(fast) + "-" + std::to_string(wait) + ".bin");
            const TRunOutcome outcome =
                WriteAt("sim:AT89S52,adapter=ch341,flash=" + flash, *result.delayUs, fast, wait);
            if (wait >= found) {
                EXPECT_EQ(outcome, TRunOutcome::Ok);
            } else if (wait <= found / 2) {
                EXPECT_NE(outcome, TRunOutcome::Ok);
            }
            if (outcome == TRunOutcome::Ok) {
                std::ifstream file(flash, std::ios::binary);
                const std::vector<std::uint8_t> chip{std::istreambuf_iterator<char>(file),
                                                     std::istreambuf_iterator<char>()};
                ASSERT_GE(chip.size(), image.size());
                EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin())) << "O.K. over a wrong flash";
            }
        }
    }
}

TEST(Doctor, FindsWhatEachAdapterCanDoAndRecommendsADelayThatWrites)
{
    struct TCase {
        const char* device;
        TDoctorVerdict verdict;
        std::uint32_t delay;     // 0: none recommended
        std::uint32_t readDelay; // recommended with it (at least this much)
        const char* says;        // a part of the report
    };
    const TCase cases[] = {
        {"sim:AT89S52", TDoctorVerdict::Ready, 6, 0, "Prodleva 3 µs: povolení programování 0x69, podpis 0x1E5206 "
                                                     "0x1E5206 0x1E5206 (AT89S52): v pořádku"},
        {"sim:AT89S51,adapter=ftdi", TDoctorVerdict::Ready, 6, 0, "medián 25"},
        {"sim:AT89LS52,adapter=cp210x", TDoctorVerdict::Ready, 6, 0, "Procesor: AT89LS52"},
        // The cached CTS needs reads that wait for its refresh; the clock
        // phase itself can be short.
        {"sim:AT89S52,adapter=ch341", TDoctorVerdict::Ready, 6, 930, "Prodleva 300 µs"},
        {"sim:AT89S8253,adapter=pl2303", TDoctorVerdict::Ready, 600, 0, "Odhad zápisu a verifikace celé paměti AT89S8253 (12288 B): běžný režim"},
        {"sim:AT89LS51,adapter=late", TDoctorVerdict::Ready, 600, 0, "Prodleva 100 µs"},
        {"sim:AT89S52,adapter=nobreak", TDoctorVerdict::Port, 0, 0,
         "break zapnout (zařízení tuto operaci neumí): adaptér neumí break"},
        {"sim:AT89S52,adapter=cdcacm", TDoctorVerdict::NoChip, 0, 0, "linka CTS je stále zapnutá: adaptér CDC-ACM"},
        {"sim:none", TDoctorVerdict::NoChip, 0, 0, "procesor neodpovídá: chybí napájení nebo krystal"},
        // A chip that answers but hides its signature is no cable fault.
        {"sim:AT89S51,lock=3", TDoctorVerdict::NoChip, 0, 0, "Pravděpodobná příčina: procesor odpovídá, ale podpis "
                                                             "skrývá: je zřejmě uzamčen"},
        {"sim:none0,adapter=ftdi", TDoctorVerdict::NoChip, 0, 0, "linka CTS je stále zapnutá"},
        // Past the first delay the ladder goes on upwards until one reads.
        {"slowcache:AT89S52", TDoctorVerdict::Ready, 6, 5900, "Prodleva 5000 µs: povolení programování 0x69"},
        {"sim:AT89S52,adapter=usb", TDoctorVerdict::Port, 0, 0,
         "Sériový port sim:AT89S52,adapter=usb nelze otevřít"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device);
        TMemorySettings settings;
        TVirtualClock clock = SlowReadClock();
        TRecordedReport report;
        const TDoctorResult result = RunDoctor(settings, clock, OptionsFor(c.device), {}, report);
        EXPECT_EQ(result.verdict, c.verdict) << report.Text();
        EXPECT_EQ(result.delayUs.value_or(0), c.delay) << report.Text();
        // A cached status refreshed every R needs a read about R less one
        // status read after the shifting edge, plus the quarter's margin: no
        // more than 1.25 R (the doubled rung before was 2 R).
        const std::uint32_t readDelay = result.readDelayUs.value_or(0);
        EXPECT_GE(readDelay, c.readDelay) << report.Text();
        EXPECT_LE(readDelay, c.readDelay == 0 ? 0 : c.readDelay * 4 / 3) << report.Text();
        EXPECT_TRUE(report.Has(c.says)) << report.Text();
        EXPECT_EQ(report.lines.front(), std::string("Zařízení: ") + c.device);
        EXPECT_FALSE(settings.ReadString("SETUP", "Prodleva")) << "the doctor itself never writes";
        if (c.verdict == TDoctorVerdict::Ready) {
            EXPECT_TRUE(report.HasLine("Doporučené nastavení: Prodleva=" + std::to_string(c.delay))) << report.Text();
            EXPECT_EQ(report.HasLine("Doporučené nastavení: ProdlevaCteni=" + std::to_string(readDelay)),
                      c.readDelay > 0)
                << report.Text();
            EXPECT_TRUE(report.Has("Odhad zápisu a verifikace celé paměti " + result.processorName));
            // Every chip here has a fast mode, which reads right on each
            // of these ports (and writes right, below).
            EXPECT_TRUE(result.fastProven) << report.Text();
            EXPECT_TRUE(report.HasLine("Doporučené nastavení: Rychle=1")) << report.Text();
            EXPECT_GT(result.defaultEstimateUs, result.fastEstimateUs);
            EXPECT_EQ(WriteAt(c.device, c.delay, false, readDelay), TRunOutcome::Ok) << "default mode";
            EXPECT_EQ(WriteAt(c.device, c.delay, true, readDelay), TRunOutcome::Ok) << "fast mode";
        } else {
            EXPECT_FALSE(report.Has("Doporučené nastavení"));
        }
        if (c.verdict == TDoctorVerdict::Port) {
            EXPECT_FALSE(report.Has("Prodleva 1000 µs")) << "a port failure ends the check";
        }
    }
}

// The kit behind "changing:" holds a chip whose flash differs from the
// third open of the port on, as if fast mode read it wrong: the doctor's
// reference read opens it second, its fast reads after that. Openers are
// plain functions, so the count and the flash files live here.
int gChangingOpens = 0;
std::string gChangingFlash[2];

std::unique_ptr<ISerialLines> OpenChanging(const std::string&, IClock& clock)
{
    ++gChangingOpens;
    return sim::OpenSimulatedKit("AT89S52,flash=" + gChangingFlash[gChangingOpens >= 3 ? 1 : 0], clock);
}

TEST(Doctor, FastModeIsProvenOnlyWhenItReadsAsTheDefaultMode)
{
    TScratchDir dir{"kavro-doctor-fast"};
    gChangingFlash[0] = dir.Write("a.bin", std::vector<std::uint8_t>(256, 0x12));
    gChangingFlash[1] = dir.Write("b.bin", std::vector<std::uint8_t>(256, 0x13));
    gChangingOpens = 0;
    static constexpr TDeviceOpener kChanging[] = {{"changing:", OpenChanging}};
    TKitOptions options;
    options.device = "changing:";
    options.openers = kChanging;
    TMemorySettings settings;
    TVirtualClock clock = SlowReadClock();
    TRecordedReport report;
    const TDoctorResult result = RunDoctor(settings, clock, options, {}, report);

    EXPECT_EQ(result.verdict, TDoctorVerdict::Ready) << report.Text();
    EXPECT_TRUE(result.fastAvailable);
    EXPECT_FALSE(result.fastProven);
    EXPECT_GE(gChangingOpens, 3);
    EXPECT_TRUE(report.Has("Rychlý režim: čtení v rychlém režimu se liší od běžného")) << report.Text();
    EXPECT_FALSE(report.Has("Doporučené nastavení: Rychle=1")) << report.Text();
}

// The write has no read delay here. A phase of 10 is longer than the 6 that works for this adapter
// in the table above, so what is lacking is the wait of 2000 before reads and not a longer clock
// phase.
TEST(Doctor, TooShortADelayOnACachedAdapterFailsTheWriteItWasRecommendedAgainst)
{
    // The reason for the ladder: the same chip and adapter, at the user's
    // former Prodleva 10, ends in a failed write.
    EXPECT_NE(WriteAt("sim:AT89S52,adapter=ch341", 10, false), TRunOutcome::Ok);
    EXPECT_NE(WriteAt("sim:AT89S52,adapter=ch341", 10, true), TRunOutcome::Ok);
}

// With this adapter 1000 us reads correctly and 300 us does not. The doctor must report the bad
// step and then stop, so no line for 100 us may appear.
TEST(Doctor, StopsTheLadderAtTheFirstWrongRead)
{
    TMemorySettings settings;
    TVirtualClock clock = SlowReadClock();
    TRecordedReport report;
    RunDoctor(settings, clock, OptionsFor("sim:AT89S52,adapter=ch341"), {}, report);
    EXPECT_TRUE(report.Has("Prodleva 1000 µs: povolení programování 0x69"));
    EXPECT_TRUE(report.Has("Prodleva 300 µs"));
    EXPECT_TRUE(report.Has(": chybně"));
    EXPECT_FALSE(report.Has("Prodleva 100 µs")) << report.Text();
}

TEST(Doctor, RecommendsTwiceTheSmallestGoodDelayButNeverBelowTheChipsLimit)
{
    // Doubling gives 2000, 600 and 6 for the first three rows. For 1 and 0 it would give 2 and 0,
    // which are raised to the lower limit of 3.
    const std::uint32_t cases[][2] = {{1000, 2000}, {300, 600}, {3, 6}, {1, 3}, {0, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(RecommendedDelay(c[0]), c[1]) << c[0];
    // The order matters as much as the values: the search starts at the slowest step and stops at
    // the first failure.
    const auto ladder = DoctorDelayLadder();
    EXPECT_EQ(std::vector<std::uint32_t>(ladder.begin(), ladder.end()),
              (std::vector<std::uint32_t>{1000, 300, 100, 30, 10, 3}));
}

TEST(Doctor, HintsAtTheCauseOfANameThatIsNoChip)
{
    struct TCase {
        const char* device;
        const char* cause; // nullptr: a chip, no hint
    };
    const TCase cases[] = {
        {"sim:AT89S52", nullptr},
        {"sim:AT89S8253", nullptr},
        {"sim:none", "Procesor neodpovídá"},
        {"sim:AT89S52,adapter=cdcacm", "Linka CTS je stále zapnutá"},
        {"slowcache:AT89S52", "Neznámý nebo posunutý podpis"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device);
        TMemorySettings settings;
        TVirtualClock clock = SlowReadClock();
        TKitOptions options = OptionsFor(c.device);
        options.delay = 10;
        const auto kit_owner = OpenKit(settings, clock, options);
        TLORMAKITInterface& kit = *kit_owner;
        EXPECT_EQ(ProcessorNameFor(kit.Signature()), kit.ProcessorName()) << "the start-up signature is kept";
        EXPECT_EQ(kit.EnableAnswered(), c.cause == nullptr);
        const std::string hint = UnknownChipHint(kit.Signature());
        if (c.cause == nullptr) {
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_EQ(hint.rfind(c.cause, 0), 0u) << hint;
            EXPECT_NE(hint.find("kavro-cli doctor"), std::string::npos) << hint;
        }
    }
}

TEST(Doctor, MeasuresTheCostOfALineOperation)
{
    TMemorySettings settings;
    TVirtualClock clock; // reads cost 0.1 us: the adapter's 250 us dominate
    TRecordedReport report;
    TDoctorOptions options;
    // The number of samples appears in the report as well, which the last check relies on.
    options.costSamples = 200;
    const TDoctorResult result = RunDoctor(settings, clock, OptionsFor("sim:AT89S52,adapter=ftdi"), options, report);
    // The tolerance of 1 us leaves room for the clock reads of 0.1 us that surround the line
    // operation.
    EXPECT_NEAR(result.lineCost.medianUs, 250.0, 1.0);
    EXPECT_NEAR(result.lineCost.p90Us, 250.0, 1.0);
    EXPECT_TRUE(report.Has("Cena jedné operace s linkou: medián 250,")) << report.Text();
    EXPECT_TRUE(report.Has("(200 měření)"));
}

// A Linux device tree as sysfs lays it out for USB serial ports: the tty's
// device is the port (usb-serial) or the interface (cdc_acm), and the USB
// device with its ids is a parent of it.
class DoctorSysfs : public ::testing::Test {
protected:
    // Probes for symbolic links before a test builds its tree. Skipping in SetUp keeps the test
    // body from running, so AddPort never throws on a host without them.
    void SetUp() override
    {
        // sysfs is Linux's; a host whose file system has no symbolic links
        // (Windows under wine) has no such tree to read either.
        std::error_code error;
        // The overload with an error code does not throw, so a refusal can be turned into a skip.
        fs::create_symlink(FScratch.Dir(), FScratch.Dir() / "probe", error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    // Builds the two links that lead from a tty name to its driver: class/tty/NAME/device points
    // to the port's folder, and driver in that folder points to bus/drivers/DRIVER. The driver's
    // name is thus the last part of a link target and stands in no file.
    void AddPort(const std::string& tty, const std::string& portDir, const std::string& driver)
    {
        const fs::path port = FScratch.Dir() / "devices" / portDir;
        fs::create_directories(port);
        fs::create_directories(FScratch.Dir() / "bus" / "drivers" / driver);
        fs::create_symlink(FScratch.Dir() / "bus" / "drivers" / driver, port / "driver");
        fs::create_directories(FScratch.Dir() / "class" / "tty" / tty);
        fs::create_symlink(port, FScratch.Dir() / "class" / "tty" / tty / "device");
    }
    // Writes the id files as sysfs shows them, with a newline at the end that the doctor must not
    // carry into its report. A null name leaves the product file out, as for devices that give no
    // product text.
    void AddUsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                      const char* name)
    {
        FScratch.Write("devices/" + dir + "/idVendor", vendor + "\n");
        FScratch.Write("devices/" + dir + "/idProduct", product + "\n");
        if (name)
            FScratch.Write("devices/" + dir + "/product", std::string(name) + "\n");
    }
    // Runs the doctor with the scratch folder in place of the system's sysfs, so devices plugged
    // into the host cannot change the result.
    TRecordedReport Doctor(const std::string& device)
    {
        TMemorySettings settings;
        TVirtualClock clock;
        TRecordedReport report;
        TDoctorOptions options;
        options.sysfsRoot = FScratch.Dir().string();
        RunDoctor(settings, clock, OptionsFor(device), options, report);
        return report;
    }

    TScratchDir FScratch{"kavro-sysfs"};
};

// Sets up five ports that differ in depth and in what is known about them, then compares the first
// three report lines for each device.
TEST_F(DoctorSysfs, NamesTheDriverTheUsbIdsAndWhatIsKnownAboutThem)
{
    AddUsbDevice("usb1/1-1", "0403", "6001", "FT232R USB UART");
    AddPort("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    AddUsbDevice("usb1/1-2", "1a86", "7523", nullptr);
    AddPort("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "ch341");
    AddUsbDevice("usb1/1-3", "2341", "0043", "Uno");
    // This port's folder lies one level below the USB device, while those of the ttyUSB ports lie
    // two below. The search for the ids has to climb until it finds them.
    AddPort("ttyACM0", "usb1/1-3/1-3:1.0", "cdc_acm");
    // Neither the ids nor the driver are known here, so the report must show them as they are and
    // admit that nothing is known.
    AddUsbDevice("usb1/1-4", "0711", "0230", nullptr);
    AddPort("ttyUSB2", "usb1/1-4/1-4:1.0/ttyUSB2", "mct_u232");
    // No parent folder holds USB ids, which is what marks a built-in port.
    AddPort("ttyS0", "platform/serial8250/tty/ttyS0", "port");

    struct TCase {
        const char* device;
        const char* driverLine;
        const char* facts; // a part of the next line
    };
    // ttyUSB7 is not in the tree and the sim path does not lead to /dev; both end as an
    // undetermined driver, the second with its reason.
    const TCase cases[] = {
        {"/dev/ttyUSB0", "Ovladač: ftdi_sio, USB 0403:6001 FTDI FT232R/FT232BM (FT232R USB UART)", "čte ze zařízení při každém dotazu"},
        {"/dev/ttyUSB1", "Ovladač: ch341, USB 1a86:7523 WCH CH340", "z mezipaměti obnovované asi každou 1 ms"},
        {"/dev/ttyACM0", "Ovladač: cdc_acm, USB 2341:0043 (Uno)", "pro sadu nevhodný"},
        {"/dev/ttyUSB2", "Ovladač: mct_u232, USB 0711:0230", "nic nevíme"},
        {"/dev/ttyS0", "Ovladač: port", "vestavěný sériový port"},
        {"/dev/ttyUSB7", "Ovladač: nezjištěn", "Operace s linkami"},
        {"sim:AT89S52", "Ovladač: nezjištěn (cesta nevede do /dev)", "Operace s linkami"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device);
        const TRecordedReport report = Doctor(c.device);
        // Stops before the fixed indexes 0 to 2 are used on a shorter report.
        ASSERT_GE(report.lines.size(), 3u) << report.Text();
        EXPECT_EQ(report.lines[0], std::string("Zařízení: ") + c.device);
        EXPECT_EQ(report.lines[1].rfind(c.driverLine, 0), 0u) << report.lines[1];
        EXPECT_NE(report.lines[2].find(c.facts), std::string::npos) << report.lines[2];
        // The chip behind each of these paths is the same simulated one without an adapter, so the
        // delay is 6 whatever the driver. The facts about a driver inform the user and do not
        // alter the measurement.
        EXPECT_TRUE(report.Has("Doporučené nastavení: Prodleva=6")) << report.Text();
    }
}

// The line about the driver speaks of what the platform has: /dev where
// there is one, nothing of it on Windows.
TEST(DoctorDevice, DriverLineFitsThePlatform)
{
    TMemorySettings settings;
    TVirtualClock clock = SlowReadClock();
    TRecordedReport report;
    RunDoctor(settings, clock, OptionsFor("sim:AT89S52"), {}, report);
    ASSERT_GE(report.lines.size(), 2u) << report.Text();
#ifdef _WIN32
    EXPECT_EQ(report.lines[1], "Ovladač: nezjištěn (systém ovladač portu neuvádí)");
#else
    EXPECT_EQ(report.lines[1], "Ovladač: nezjištěn (cesta nevede do /dev)");
#endif
}

// With no device option the port number from the settings is looked up under PORTS: Port 2 leads
// to COM2, and that entry to the simulated chip.
TEST(DoctorDevice, ComesFromTheOptionOrTheComPortsPathOrTheDefault)
{
    TMemorySettings settings;
    settings.WriteString("SETUP", "Port", "2");
    settings.WriteString("PORTS", "COM2", "sim:AT89S51");
    TKitOptions options;
    options.openers = kOpeners;
    TVirtualClock clock;
    TRecordedReport report;
    const TDoctorResult result = RunDoctor(settings, clock, options, {}, report);
    EXPECT_EQ(report.lines.front(), "Zařízení: COM2 = sim:AT89S51");
    EXPECT_EQ(result.processorName, "AT89S51");
    EXPECT_EQ(result.verdict, TDoctorVerdict::Ready);

    // This table has no entry for /dev/, so the default path of a port cannot be opened on any
    // host.
    constexpr TDeviceOpener kSimOnly[] = {{"sim:", sim::OpenSimulatedKit}};
    options.openers = kSimOnly;
    // The option wins over the Port 2 that is still in the settings.
    options.port = 3; // no "PORTS" entry: the OS default, which these openers cannot open
    TRecordedReport missing;
    EXPECT_EQ(RunDoctor(settings, clock, options, {}, missing).verdict, TDoctorVerdict::Port);
    EXPECT_EQ(missing.lines.front(), "Zařízení: COM3 = " + DefaultDevicePath(3));
    EXPECT_EQ(missing.lines.back(), "Sériový port COM3 nelze otevřít");
}

class DoctorCli : public ::testing::Test {
protected:
    // Clears both streams first, so a check sees the text of the latest run alone. FSettings is
    // not cleared, because a later run has to find what an earlier one saved.
    int Run(const std::vector<std::string>& args)
    {
        FOut.str("");
        FErr.str("");
        TVirtualClock clock = SlowReadClock();
        TCliEnvironment env{FSettings, clock, FOut, FErr, false};
        // An empty folder, so no driver is found and the host's own devices stay out of the test.
        env.sysfsRoot = FScratch.Dir().string();
        return RunCli(args, env);
    }

    TScratchDir FScratch{"kavro-doctor-cli"};
    TMemorySettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
};

TEST_F(DoctorCli, ExitCodesAndSavingTheRecommendation)
{
    struct TCase {
        const char* device;
        bool save;
        int exit;
        const char* saved;     // "Prodleva" afterwards, or nullptr
        const char* savedRead; // "ProdlevaCteni" afterwards, or nullptr
        const char* savedFast = nullptr; // "Rychle" afterwards
    };
    const TCase cases[] = {
        {"sim:AT89S52,adapter=ch341", false, kExitOk, nullptr, nullptr},
        {"sim:AT89S52,adapter=ch341", true, kExitOk, "6", "964", "1"},
        {"sim:AT89S52", true, kExitOk, "6", "0", "1"},
        {"sim:none", true, kExitWriteError, nullptr, nullptr},
        {"sim:AT89S52,adapter=cdcacm", true, kExitWriteError, nullptr, nullptr},
        {"sim:AT89S52,adapter=nobreak", true, kExitPort, nullptr, nullptr},
        {"sim:nothing", true, kExitPort, nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device);
        FSettings = TMemorySettings();
        std::vector<std::string> args{"--device", c.device, "doctor"};
        if (c.save)
            args.push_back("--save");
        EXPECT_EQ(Run(args), c.exit) << FOut.str() << FErr.str();
        EXPECT_EQ(FSettings.ReadString("SETUP", "Prodleva"),
                  c.saved ? std::optional<std::string>(c.saved) : std::nullopt);
        EXPECT_EQ(FSettings.ReadString("SETUP", "ProdlevaCteni"),
                  c.savedRead ? std::optional<std::string>(c.savedRead) : std::nullopt);
        EXPECT_EQ(FSettings.ReadString("SETUP", "Rychle"),
                  c.savedFast ? std::optional<std::string>(c.savedFast) : std::nullopt);
        if (c.saved) {
            EXPECT_NE(FOut.str().find(std::string("Uloženo do nastavení: Prodleva=") + c.saved), std::string::npos);
            EXPECT_NE(FOut.str().find(std::string("Uloženo do nastavení: ProdlevaCteni=") + c.savedRead),
                      std::string::npos);
        }
        EXPECT_EQ(FErr.str(), "") << "the whole report goes to stdout";
    }
    // The saved value is what the next run reads.
    FSettings = TMemorySettings();
    FSettings.WriteString("PORTS", "COM1", "sim:AT89S52,adapter=ch341");
    FSettings.WriteString("SETUP", "Prodleva", "10");
    EXPECT_EQ(Run({"doctor", "--save"}), kExitOk);
    EXPECT_EQ(FSettings.ReadString("SETUP", "Prodleva"), std::optional<std::string>("6"));
    EXPECT_EQ(FSettings.ReadString("SETUP", "ProdlevaCteni"), std::optional<std::string>("964"));
    EXPECT_EQ(Run({"write", FScratch.Write("saved.bin", std::vector<std::uint8_t>{0x12, 0x34})}), kExitOk)
        << FErr.str();
}

// A chip that can only be named (no serial signature, an enable without an
// answer) is taken as named, by --chip or the "Procesor" setting, after the
// port's own checks: never "no chip answers", and nothing recommended or
// saved, since nothing could be read from it.
TEST_F(DoctorCli, ANamedChipIsTakenAsNamedAndNothingIsRecommended)
{
    const char* const named = "Procesor: AT89S8252 (zvolen)\n";
    for (const bool bySetting : {false, true}) {
        SCOPED_TRACE(bySetting ? "Procesor" : "--chip");
        FSettings = TMemorySettings();
        std::vector<std::string> args{"--device", "sim:AT89S8252", "doctor", "--save"};
        if (bySetting)
            FSettings.WriteString("SETUP", "Procesor", "AT89S8252");
        else
            args.insert(args.begin(), {"--chip", "AT89S8252"});
        EXPECT_EQ(Run(args), kExitWriteError);
        EXPECT_NE(FOut.str().find(named), std::string::npos) << FOut.str();
        EXPECT_NE(FOut.str().find("Doporučení nelze dát"), std::string::npos) << FOut.str();
        EXPECT_EQ(FOut.str().find("neodpovídá: chybí napájení"), std::string::npos) << FOut.str();
        EXPECT_EQ(FSettings.ReadString("SETUP", "Prodleva"), std::nullopt);
    }
    // Without the name the same kit reads as nothing there; a port that
    // fails its checks fails before the chip is taken.
    FSettings = TMemorySettings();
    EXPECT_EQ(Run({"--device", "sim:AT89S8252", "doctor"}), kExitWriteError);
    EXPECT_NE(FOut.str().find("Pravděpodobná příčina"), std::string::npos) << FOut.str();
    EXPECT_EQ(Run({"--chip", "AT89S8252", "--device", "sim:AT89S8252,adapter=nobreak", "doctor"}), kExitPort);
    EXPECT_EQ(FOut.str().find(named), std::string::npos) << FOut.str();
}

// Settings that keep nothing, as a read-only file or registry key would.
class TReadOnlySettings final : public TSettingsStore {
public:
    std::optional<std::string> ReadString(const std::string& section, const std::string& name) override
    {
        return FInner.ReadString(section, name);
    }
    void WriteString(const std::string&, const std::string&, const std::string&) override {}
    TMemorySettings FInner;
};

TEST_F(DoctorCli, SaveThatDoesNotReachTheSettingsIsAFailure)
{
    TReadOnlySettings settings;
    TVirtualClock clock = SlowReadClock();
    TCliEnvironment env{settings, clock, FOut, FErr, false};
    env.sysfsRoot = FScratch.Dir().string();
    EXPECT_EQ(RunCli({"--device", "sim:AT89S52", "doctor", "--save"}, env), kExitPort);
    EXPECT_EQ(FOut.str().find("Uloženo"), std::string::npos) << FOut.str();
    EXPECT_EQ(FErr.str(), "Nastavení nelze uložit: Prodleva=6 zůstala nezapsána.\n");
}

// An option that belongs to another command is an error and is not silently ignored, and so is a
// surplus argument to doctor.
TEST_F(DoctorCli, SaveBelongsToDoctorAlone)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "identify", "--save"}), kExitUsage);
    EXPECT_NE(FErr.str().find("Volba --save patří jen k příkazu doctor."), std::string::npos) << FErr.str();
    EXPECT_EQ(Run({"doctor", "extra"}), kExitUsage);
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_NE(FOut.str().find("doctor [--save]"), std::string::npos);
}

} // namespace
} // namespace kavro
