#pragma once
// TSetupPresenter: the settings window free of any toolkit. It shows the
// kit's settings as the store holds them (the port among the ports
// present, "Prodleva", "ProdlevaCteni", "Rychle"), runs the doctor on the
// chosen port apart from the window's thread ("Prověřit") and fills in its
// recommendation, and writes the settings only on "Uložit". The Qt and the
// Win32 TSetupForm build the controls (setup_layout.h), implement
// ISetupView and forward their events here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/device_openers.h"
#include "link/serial_ports.h"
#include "presenter/setup_view.h"

namespace kavro {

class IClock;
class TSettingsStore;

// Runs the check apart from the window's thread.
class IBackgroundWork {
public:
    virtual ~IBackgroundWork() = default;
    // Starts work; the work started before has ended (Wait).
    virtual void Start(std::function<void()> work) = 0;
    // Returns once the work started last has ended.
    virtual void Wait() = 0;
};

// A thread for each work.
class TThreadWork final : public IBackgroundWork {
public:
    ~TThreadWork() override { Wait(); }
    void Start(std::function<void()> work) override;
    void Wait() override;

private:
    std::thread FThread;
};

struct TSetupEnvironment {
    IClock* clock = nullptr;             // the doctor's clock; used by the check's thread only
    TDeviceOpeners openers;              // what the doctor may open
    std::vector<TSerialPortEntry> ports; // the ports present (ListSerialPorts)
    std::string sysfsRoot = "/sys";      // the doctor's Linux device tree
    IBackgroundWork* background = nullptr; // nullptr: a thread of the presenter's own
};

// The programs' environment: the ports present (ListSerialPorts), every
// kind of device path the programs open, the given clock, a thread for the
// check.
TSetupEnvironment ProgramSetupEnvironment(IClock& clock);

// The boxes' texts for values that cannot be saved.
inline constexpr char kNoDeviceText[] = "Zadejte cestu k zařízení.";
inline constexpr char kBadDelayText[] = "Prodleva musí být celé číslo od 0 do 100000.";
inline constexpr char kBadReadDelayText[] = "Prodleva čtení musí být celé číslo od 0 do 100000.";
inline constexpr char kNotSavedText[] = "Nastavení nelze uložit: úložiště nastavení nepřijímá zápis.";

class TSetupPresenter {
public:
    // Fills the view from the store; a value that cannot be read shows its
    // default. view, settings and the environment's clock must outlive the
    // presenter.
    TSetupPresenter(ISetupView& view, TSettingsStore& settings, TSetupEnvironment environment);
    // Stops a check in progress and waits for its end.
    ~TSetupPresenter();

    TSetupPresenter(const TSetupPresenter&) = delete;
    TSetupPresenter& operator=(const TSetupPresenter&) = delete;

    // cbPort's choice changed: the path field takes input for "zařízení" only.
    void PortChanged();
    // "Prověřit": the doctor on the chosen port, its report line by line.
    void btnCheckClick();
    // "Uložit": the settings written when every value reads, then the
    // window closes; otherwise a box says which value is wrong.
    void btnSaveClick();
    // "Zrušit", and the window's own close: nothing is written; a check in
    // progress is stopped.
    void btnCancelClick();
    // On the window's thread after WakeUp: the report's new lines, and at
    // the check's end the recommendation.
    void CheckProgress();

    bool Checking() const { return FCheck != nullptr; }

private:
    struct TCheck;
    struct TPortChoice {
        std::optional<int> comNumber; // "COM<n>": "Port" alone
        std::string path;             // otherwise "PORTS" / COM<Port>
    };

    void ShowStored();
    std::optional<TPortChoice> ChosenPort();
    void EnableFields(bool enabled);
    void StopCheck();
    void EndCheck();

    ISetupView& FView;
    TSettingsStore& FSettings;
    TSetupEnvironment FEnvironment;
    std::unique_ptr<IBackgroundWork> FOwnBackground;
    std::shared_ptr<TCheck> FCheck;
    std::vector<std::string> FChipItems; // cbChip's items
    // The Prodleva shown when none is stored: saved unchanged, it stays
    // unstored, so a device with a phase of its own (FTDI) keeps using it.
    std::optional<std::string> FUnsetDelayText;
};

} // namespace kavro
