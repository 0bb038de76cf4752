#include "doctor/port_facts.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/usb_serial_drivers.h"
#include "doctor/doctor_text.h"
#include "link/serial_port.h"
#include "link/usb_sysfs.h"
#if !defined(_WIN32)
#include "link/ftdi_adapters.h"
#endif

namespace kavro::doctor {

namespace {

namespace fs = std::filesystem;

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

void ReportDevice(const TKitConfig& config, const std::string& sysfsRoot, IDoctorReport& report)
{
    const std::string& path = config.path;
    if (!config.fromPortNumber)
        report.Line("Zařízení: " + path);
    else
        report.Line("Zařízení: " + config.deviceName + " = " + (path.empty() ? "(žádná cesta)" : path));
    ReportDriver(path, sysfsRoot, report);
    ReportFtdi(path, sysfsRoot, report);
}

std::unique_ptr<TSPort> OpenCheckedPort(const TKitConfig& config, IClock& clock, const TKitOptions& kit,
                                        const TDoctorOptions& options, IDoctorReport& report,
                                        TDoctorResult& result)
{
    std::unique_ptr<TSPort> port;
    try {
        port = OpenKitPort(config, clock, kit.openers);
    } catch (const Exception& e) {
        report.Line(e.Message());
        return nullptr;
    }
    ReportTransport(config, port->Transport(clock), report);
    if (!CheckLines(*port, report))
        return nullptr;
    result.lineCost = MeasureLineCost(*port, clock, options.costSamples);
    report.Line("Cena jedné operace s linkou: medián " + Decimal(result.lineCost.medianUs, 1) + " µs, p90 " +
                Decimal(result.lineCost.p90Us, 1) + " µs (" + std::to_string(std::max(options.costSamples, 1)) +
                " měření)");
    return port;
}

} // namespace kavro::doctor
