#include "presenter/setup_presenter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "core/exception.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "doctor/doctor.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "presenter/setup_layout.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro {

using namespace settings_keys;

void TThreadWork::Start(std::function<void()> work)
{
    // Assigning to a std::thread that is still joinable ends the program, so the earlier work is
    // joined first.
    Wait();
    FThread = std::thread(std::move(work));
}

void TThreadWork::Wait()
{
    // Not joinable before the first Start and after a join, so Wait may be called at any of these
    // times, also from the destructor.
    if (FThread.joinable())
        FThread.join();
}

// What the check's thread and the window's thread share: the report's lines
// not shown yet, the end with its result, and the flag that stops it.
struct TSetupPresenter::TCheck final : public IDoctorReport {
    explicit TCheck(ISetupView& view) : FView(view) {}

    void Line(const std::string& text) override
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FLines.push_back(text);
        }
        // Called with the mutex released, so the window's thread can take the line at once.
        FView.WakeUp();
    }
    void End(TDoctorResult result, std::string failure)
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FResult = std::move(result);
            FFailure = std::move(failure);
            // Set under the same lock as the result and the failure, so whoever sees the end
            // through Take finds both complete.
            FEnded = true;
        }
        FView.WakeUp();
    }
    // The lines since the last call, and whether the check has ended.
    bool Take(std::vector<std::string>& lines)
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        // Swapping keeps the lock short, since no text is copied while the worker may be waiting
        // to add a line.
        lines.swap(FLines);
        FLines.clear();
        return FEnded;
    }

    ISetupView& FView;
    TInterruptFlag interrupt;
    TMemorySettings settings; // the doctor reads the chosen port only from here
    TKitOptions kit;

    std::mutex FMutex;
    std::vector<std::string> FLines;
    bool FEnded = false;
    TDoctorResult FResult;
    std::string FFailure;
};

namespace {

// A value that cannot be read (a registry value of another type) shows its
// default: the window is where it gets mended.
template <class TValue, class TRead>
TValue ReadOr(TValue fallback, TRead read)
{
    try {
        return read();
    } catch (const Exception&) {
        return fallback;
    }
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // A character other than a blank exists here, so the second search finds one too: "  12 " has
    // first 2 and last 3, which gives two characters.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "COM<n>" in either case, n from 1 to 255.
std::optional<int> ComNumber(const std::string& device)
{
    // "COM1" has four characters and "COM255" six; the bound also keeps the sum below from
    // overflowing.
    if (device.size() < 4 || device.size() > 6)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(device[i])) != "COM"[i])
            return std::nullopt;
    int number = 0;
    for (std::size_t i = 3; i < device.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(device[i])))
            return std::nullopt;
        number = number * 10 + (device[i] - '0');
    }
    // A leading zero is refused, so "COM05" is no port number, and neither is "COM256"; ChosenPort
    // takes such texts as paths.
    if (number < 1 || number > 255 || device[3] == '0')
        return std::nullopt;
    return number;
}

// Empty for text that is no integer as well as for one outside 0 to kMaxDelayUs, both limits
// included.
std::optional<std::int32_t> DelayFrom(const std::string& text)
{
    const std::optional<std::int32_t> value = ParseSettingsInteger(Trimmed(text));
    if (!value || *value < 0 || *value > kMaxDelayUs)
        return std::nullopt;
    return value;
}

} // namespace

TSetupPresenter::TSetupPresenter(ISetupView& view, TSettingsStore& settings, TSetupEnvironment environment)
    : FView(view), FSettings(settings), FEnvironment(std::move(environment))
{
    // A background given from outside stays its owner's; only the one made here belongs to the
    // presenter.
    if (FEnvironment.background == nullptr) {
        FOwnBackground = std::make_unique<TThreadWork>();
        FEnvironment.background = FOwnBackground.get();
    }
    std::vector<std::string> captions;
    for (const TSerialPortEntry& port : FEnvironment.ports)
        captions.push_back(port.caption);
    // Must come last: its index then equals the number of ports, by which the other methods
    // recognize a typed path.
    captions.emplace_back(kTypedDeviceItem);
    FView.SetPortItems(captions);
    ShowStored();
    FView.ShowBusy(false);
}

TSetupPresenter::~TSetupPresenter()
{
    // The worker uses the view and the clock by reference, so it has to end before the presenter
    // lets go of them.
    StopCheck();
}

void TSetupPresenter::ShowStored()
{
    const std::int32_t port = ReadOr(kDefaultPort, [&] { return FSettings.ReadInteger(kSetup, kPort, kDefaultPort); });
    const std::optional<std::string> mapped =
        ReadOr(std::optional<std::string>(), [&] { return ReadPortPath(FSettings, ComDeviceName(port)); });
    const std::string device = mapped.value_or(ComDeviceName(port));
    int index = static_cast<int>(FEnvironment.ports.size());
    for (std::size_t i = 0; i < FEnvironment.ports.size(); ++i)
        if (FEnvironment.ports[i].device == device)
            index = static_cast<int>(i);
    FView.SetPortIndex(index);
    FView.SetFieldText(TSetupControlId::edDevice, index == static_cast<int>(FEnvironment.ports.size()) ? device : "");

    const auto integer = [&](const char* name, std::int32_t fallback) {
        return std::to_string(ReadOr(fallback, [&] { return FSettings.ReadInteger(kSetup, name, fallback); }));
    };
    const std::string delayText = integer(kDelay, kDefaultDelayUs);
    const bool delayStored =
        !ReadOr(std::string(), [&] { return FSettings.ReadString(kSetup, kDelay).value_or(""); }).empty();
    FUnsetDelayText = delayStored ? std::nullopt : std::optional<std::string>(delayText);
    FView.SetFieldText(TSetupControlId::edDelay, delayText);
    FView.SetFieldText(TSetupControlId::edReadDelay, integer(kReadDelay, kDefaultReadDelayUs));
    FView.SetChecked(TSetupControlId::cbFast,
                     ReadOr(kDefaultFast, [&] { return FSettings.ReadBool(kSetup, kFast, kDefaultFast); }));
    // "automaticky" first, then every chip; a name KAVRO does not know is
    // kept as written, last.
    FChipItems = {kAutomaticChip};
    for (const TChipDescriptor& chip : ChipTable())
        FChipItems.emplace_back(chip.name);
    const std::string stored =
        ReadOr(std::string(), [&] { return FSettings.ReadString(kSetup, kChip).value_or(""); });
    auto chosen = std::find(FChipItems.begin(), FChipItems.end(), stored.empty() ? kAutomaticChip : stored);
    if (chosen == FChipItems.end())
        chosen = FChipItems.insert(FChipItems.end(), stored);
    FView.SetChipItems(FChipItems);
    FView.SetChipIndex(static_cast<int>(chosen - FChipItems.begin()));
    PortChanged();
}

void TSetupPresenter::PortChanged()
{
    const bool typed = FView.PortIndex() >= static_cast<int>(FEnvironment.ports.size());
    FView.EnableControl(TSetupControlId::edDevice, typed && !Checking());
}

// An empty result means that the error box was already shown, so callers just return.
std::optional<TSetupPresenter::TPortChoice> TSetupPresenter::ChosenPort()
{
    const int index = FView.PortIndex();
    // No selection (a negative index) is treated like the last item: the path field is read.
    const std::string device = index >= 0 && index < static_cast<int>(FEnvironment.ports.size())
                                   ? FEnvironment.ports[static_cast<std::size_t>(index)].device
                                   : Trimmed(FView.FieldText(TSetupControlId::edDevice));
    if (device.empty()) {
        FView.ShowError(kNoDeviceText);
        return std::nullopt;
    }
    TPortChoice choice;
    choice.comNumber = ComNumber(device);
    if (!choice.comNumber)
        choice.path = device;
    return choice;
}

void TSetupPresenter::EnableFields(bool enabled)
{
    for (const TSetupControlId control :
         {TSetupControlId::cbPort, TSetupControlId::cbChip, TSetupControlId::btnCheck, TSetupControlId::btnSave})
        FView.EnableControl(control, enabled);
    PortChanged();
}

void TSetupPresenter::btnCheckClick()
{
    if (Checking())
        return;
    const std::optional<TPortChoice> port = ChosenPort();
    if (!port)
        return;
    // A new object for each run, so no lines, result or raised interrupt flag of an earlier check
    // can carry over.
    auto check = std::make_shared<TCheck>(FView);
    if (port->comNumber)
        check->kit.port = *port->comNumber;
    else
        check->kit.device = port->path;
    check->kit.openers = FEnvironment.openers;
    // Set before the fields are disabled, because PortChanged asks Checking() about the path
    // field, and before Start, so that the first WakeUp finds the check.
    FCheck = check;
    FView.SetFieldText(TSetupControlId::mmReport, {});
    EnableFields(false);
    FView.ShowBusy(true);

    IClock& clock = *FEnvironment.clock;
    TDoctorOptions options;
    options.sysfsRoot = FEnvironment.sysfsRoot;
    options.interrupt = &check->interrupt;
    // The work holds its own reference to the check, which keeps the interrupt flag behind options
    // alive until the doctor returns.
    FEnvironment.background->Start([check, &clock, options] {
        TDoctorResult result;
        std::string failure;
        try {
            result = RunDoctor(check->settings, clock, check->kit, options, *check);
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program, so it becomes
            // text, and End still reports the end to the window.
            failure = WithFullStop(e.what());
        }
        check->End(std::move(result), std::move(failure));
    });
}

void TSetupPresenter::CheckProgress()
{
    // A wake-up posted before the check was stopped or ended can still arrive afterwards and finds
    // nothing to show.
    if (!FCheck)
        return;
    std::vector<std::string> lines;
    const bool ended = FCheck->Take(lines);
    for (const std::string& line : lines)
        FView.AppendReport(line);
    if (ended)
        EndCheck();
}

void TSetupPresenter::EndCheck()
{
    FEnvironment.background->Wait();
    const std::shared_ptr<TCheck> check = std::move(FCheck);
    FView.ShowBusy(false);
    EnableFields(true);
    if (!check->FFailure.empty())
        FView.AppendReport(check->FFailure);
    // The recommendation goes into the fields; it is saved with "Uložit".
    if (check->FResult.delayUs)
        FView.SetFieldText(TSetupControlId::edDelay, std::to_string(*check->FResult.delayUs));
    if (check->FResult.readDelayUs)
        FView.SetFieldText(TSetupControlId::edReadDelay, std::to_string(*check->FResult.readDelayUs));
    // Fast mode where the check proved it on this port and chip, off where
    // it failed there; the operator may still change the box.
    if (check->FResult.fastAvailable)
        FView.SetChecked(TSetupControlId::cbFast, check->FResult.fastProven);
}

void TSetupPresenter::StopCheck()
{
    if (!FCheck)
        return;
    // Raised before waiting, otherwise the window would block for the whole length of the check.
    // The result and the lines not yet shown are dropped.
    FCheck->interrupt.Raise();
    FEnvironment.background->Wait();
    FCheck.reset();
}

void TSetupPresenter::btnSaveClick()
{
    if (Checking())
        return;
    const std::optional<TPortChoice> port = ChosenPort();
    if (!port)
        return;
    const std::optional<std::int32_t> delay = DelayFrom(FView.FieldText(TSetupControlId::edDelay));
    if (!delay) {
        FView.ShowError(kBadDelayText);
        return;
    }
    const std::optional<std::int32_t> readDelay = DelayFrom(FView.FieldText(TSetupControlId::edReadDelay));
    if (!readDelay) {
        FView.ShowError(kBadReadDelayText);
        return;
    }
    // Every value is read back: a store that keeps nothing (a read-only
    // file or key) is told, and the window stays open.
    bool saved = true;
    const auto write = [&](const char* section, const std::string& name, const std::string& value) {
        saved = FSettings.WriteStringChecked(section, name, value) && saved;
    };
    if (port->comNumber) {
        // A path mapped to that COM name would win over the port itself.
        const std::string name = ComDeviceName(*port->comNumber);
        if (ReadOr(std::optional<std::string>(), [&] { return ReadPortPath(FSettings, name); }))
            FSettings.WriteString(kPorts, name, ""); // an empty value reads as none
        write(kSetup, kPort, std::to_string(*port->comNumber));
    } else {
        const std::int32_t number =
            ReadOr(kDefaultPort, [&] { return FSettings.ReadInteger(kSetup, kPort, kDefaultPort); });
        write(kSetup, kPort, std::to_string(number));
        write(kPorts, ComDeviceName(number), port->path);
    }
    if (!FUnsetDelayText || std::to_string(*delay) != *FUnsetDelayText)
        saved = WriteDelay(FSettings, *delay) && saved;
    saved = WriteReadDelay(FSettings, *readDelay) && saved;
    write(kSetup, kFast, FView.Checked(TSetupControlId::cbFast) ? "1" : "0");
    const int chip = FView.ChipIndex();
    if (chip >= 0 && chip < static_cast<int>(FChipItems.size()))
        write(kSetup, kChip, FChipItems[static_cast<std::size_t>(chip)]);
    if (!saved) {
        FView.ShowError(kNotSavedText);
        return;
    }
    FView.CloseWindow(true);
}

void TSetupPresenter::btnCancelClick()
{
    // Stopped before the window closes, so that no worker is left to call WakeUp on it.
    StopCheck();
    FView.CloseWindow(false);
}

} // namespace kavro
