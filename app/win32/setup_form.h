#pragma once
// TSetupForm on the plain Win32 API: the settings window ("Nastavení
// KAVRO"). It builds the controls from the layout table and shows what the
// presenter (presenter/setup_presenter.h) says; the doctor's check runs on
// a thread of its own and posts its lines to the window, so the window's
// message loop goes on while it runs. Texts are UTF-8 inside and UTF-16 at
// the system.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "presenter/main_presenter.h"
#include "presenter/setup_presenter.h"
#include "presenter/setup_view.h"
#include "presenter/window_start.h"

namespace kavro {
class IClock;
class TSettingsStore;
} // namespace kavro

namespace kavro::win32 {

class IDialogs;
class TMainForm;

class TSetupForm final : private ISetupView {
public:
    static constexpr wchar_t kClassName[] = L"KAVROSetupForm";
    // A control's id (GetDlgItem): kFirstControlId plus its row in the layout table.
    static constexpr int kFirstControlId = 201;
    static constexpr int ControlId(TSetupControlId control) { return kFirstControlId + static_cast<int>(control); }
    // The check's wake-up, posted from its thread.
    static constexpr UINT kWakeUpMessage = WM_APP + 0x53;

    // settings, dialogs and the environment's clock must outlive the window.
    // The window is created hidden; RunModal() shows it.
    TSetupForm(TSettingsStore& settings, TSetupEnvironment environment, IDialogs& dialogs,
               HINSTANCE instance = GetModuleHandleW(nullptr));
    ~TSetupForm() override;

    TSetupForm(const TSetupForm&) = delete;
    TSetupForm& operator=(const TSetupForm&) = delete;

    HWND Handle() const { return FHandle; }
    HWND Control(TSetupControlId id) const { return FControls[static_cast<std::size_t>(id)]; }
    bool Checking() const { return FPresenter->Checking(); }
    // Whether the window was closed, and whether "Uložit" wrote the settings.
    bool Done() const { return FDone; }
    bool Saved() const { return FSaved; }

    // Shows the window and runs its messages until it is closed; true when
    // it saved. A WM_QUIT met meanwhile closes it as "Zrušit" does and is
    // posted again.
    bool RunModal(int showCommand = SW_SHOWNORMAL);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void BuildLayout(HINSTANCE instance);
    // Destroys the window and frees what BuildLayout made.
    void DestroyLayout();
    void Command(int id, int notification);

    // ISetupView
    void SetPortItems(const std::vector<std::string>& captions) override;
    void SetChipItems(const std::vector<std::string>& captions) override;
    void SetChipIndex(int index) override;
    int ChipIndex() override;
    void SetPortIndex(int index) override;
    int PortIndex() override;
    void SetFieldText(TSetupControlId field, const std::string& text) override;
    std::string FieldText(TSetupControlId field) override;
    void SetChecked(TSetupControlId checkBox, bool checked) override;
    bool Checked(TSetupControlId checkBox) override;
    void EnableControl(TSetupControlId control, bool enabled) override;
    void AppendReport(const std::string& line) override;
    void ShowBusy(bool busy) override;
    void ShowError(const std::string& text) override;
    void WakeUp() override;
    void CloseWindow(bool saved) override;

    IDialogs& FDialogs;
    HWND FHandle = nullptr;
    HFONT FFont = nullptr;
    int FDpi = 96;
    std::vector<HWND> FControls; // in the layout table's order
    std::unique_ptr<TSetupPresenter> FPresenter;
    bool FDone = false;
    bool FSaved = false;
};

// The settings window with the ports present (SetupAPI) and the doctor on
// the programs' device openers and clock; true when it saved.
bool RunSetupForm(TSettingsStore& settings, IClock& clock, IDialogs& dialogs);

// The main window's start: a kit that cannot be opened gives the error box
// with "Změnit nastavení" and "Konec" (presenter/start_up.h), the first
// running runSettings; nullptr when the window was not built (every other
// failure shown in the application's error box, as CreateMainForm does).
std::unique_ptr<TMainForm> StartMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                         IDialogs& dialogs, const TWindowStart& start,
                                         const std::function<bool()>& runSettings,
                                         HINSTANCE instance = GetModuleHandleW(nullptr));

} // namespace kavro::win32
