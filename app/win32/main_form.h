#pragma once
// TMainForm on the plain Win32 API: the operator's window. It builds the
// controls from the layout table, keeps them at the monitor's DPI and shows
// what the presenter (presenter/main_presenter.h) says; the presenter owns
// the kit interface and the image stream and does what the buttons ask.
// Texts are UTF-8 inside and UTF-16 at the system.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "presenter/main_presenter.h"
#include "presenter/main_view.h"

namespace kavro {
class TMemoryStream;
class TSettingsStore;
} // namespace kavro

namespace kavro::win32 {

class IDialogs;

// The window's resources (kavro.rc): the program's icon first, then the
// buttons' pictures.
enum TResourceId : int {
    kIconApplication = 1,
    kIconOpen = 2,
    kIconWrite = 3,
    kIconReset = 4,
    kIconErase = 5,
};

// Registers a window class of the program's windows once: the program's
// icon, the arrow cursor, the button face behind the controls.
void RegisterProgramWindowClass(HINSTANCE instance, const wchar_t* className, WNDPROC procedure);

// A control's or window's text.
std::wstring WindowText(HWND window);

// The pixels per inch of the layout table's places.
inline constexpr int kBaseDpi = 96;

// Pixels per inch of the window's monitor (GetDpiForWindow where the
// system has it), else, and for no window, of the screen.
int WindowDpi(HWND window);

class TMainForm final : private IMainView {
public:
    // The window class of the main window.
    static constexpr wchar_t kClassName[] = L"KAVROMainForm";
    // A control's id (GetDlgItem): kFirstControlId plus its row in the layout table.
    static constexpr int kFirstControlId = 101;
    static constexpr int ControlId(TControlId control) { return kFirstControlId + static_cast<int>(control); }

    // start: what the command line asks for (window_start.h), paths in
    // UTF-8. settings and dialogs must outlive the window. The window is
    // created hidden; Show() shows it.
    TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs, TWindowStart start,
              HINSTANCE instance = GetModuleHandleW(nullptr));
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    HWND Handle() const { return FHandle; }

    // The controls, in the window's order.
    HWND ProgressBar = nullptr;
    HWND lbProcessor = nullptr;
    HWND lbFileName = nullptr;
    HWND lbFileSize = nullptr;
    HWND btnWrite = nullptr;
    HWND btnReset = nullptr;
    HWND btnOpen = nullptr;
    HWND btnChipErase = nullptr;
    HWND lbStatus = nullptr;
    HWND cbVerifikace = nullptr;
    // The labels' tool tips: lbProcessor's the likely causes of a name that
    // is no chip, lbFileName's the whole path.
    HWND ProcessorToolTip = nullptr;

    // Shows the window and brings it to the front; its first activation
    // starts FormActivate from the message loop.
    void Show(int showCommand = SW_SHOWNORMAL);

    // Loads a file (UTF-8 path) and takes it only when it is accepted (the
    // presenter's LoadFile); raises the loader's Exception.
    void LoadFile(const std::string& path) { FPresenter->LoadFile(path); }
    // File labels after a successful load; image position 0; btnWrite on.
    void ShowLoadedFile(const std::string& path) { FPresenter->ShowLoadedFile(path); }

    // True while a programming run is in progress.
    bool Running() const { return FPresenter->Running(); }
    // True once the window was closed (the reset notice shown, the window
    // hidden, WM_QUIT posted).
    bool Closed() const { return FPresenter->Closed(); }
    // What the program ends with (the presenter's ExitCode).
    int ExitCode() const { return FPresenter->ExitCode(); }
    // Pixels per inch the layout is drawn for.
    int Dpi() const { return FDpi; }
    TMemoryStream& Image() { return FPresenter->Image(); }

    // Called when the window is asked to open the settings window; without
    // one nothing happens.
    std::function<void()> onOpenSettings;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void BuildLayout(HINSTANCE instance);
    // The window's place at start (presenter/window_place.h).
    void PlaceWindow();
    // Destroys the window and frees what BuildLayout made.
    void DestroyLayout();
    // Fonts, pictures, places and sizes for a number of pixels per inch.
    void ApplyDpi(int dpi);
    void FitFontToLayout();
    // The width cbVerifikace needs for its whole caption in the window's font.
    int CheckBoxNeededWidth() const;
    void FitClientArea();
    // The outer size for the layout's client area at the window's DPI.
    SIZE LayoutOuterSize() const;
    void SetLabel(HWND label, const std::string& text);
    void BuildToolTip(HINSTANCE instance);
    // A label's tool tip (lbProcessor, lbFileName); empty text: none.
    void SetLabelHint(HWND label, const std::string& hint);
    int Scaled(int pixels) const;
    HWND Control(TControlId id) const;

    void Command(int id);
    void Activated();
    void FocusFirstControl();
    void CloseRequested();

    void btnOpenClick() { FPresenter->btnOpenClick(); }
    void btnWriteClick() { FPresenter->btnWriteClick(); }
    void btnResetClick() { FPresenter->btnResetClick(); }
    void btnChipEraseClick() { FPresenter->btnChipEraseClick(); }
    void cbVerifikaceClick() { FPresenter->cbVerifikaceClick(); }
    void FormActivate();
    void RequestFormActivate();

    // IMainView
    void SetText(TControlId label, const std::string& text) override;
    void SetTitle(const std::string& title) override;
    void SetHint(TControlId label, const std::string& hint) override;
    void EnableControl(TControlId control, bool enabled) override;
    void SetChecked(TControlId checkBox, bool checked) override;
    void ShowProgressBar(bool shown) override;
    void SetProgressMaximum(std::int32_t maximum) override;
    void SetProgress(std::int32_t position) override;
    void ProcessPendingMessages() override;
    void RememberFocus() override;
    void RestoreFocus() override;
    void Click(TControlId button) override;
    std::optional<std::string> AskFileName() override;
    void ShowMessage(const std::string& text, TMessageIcon icon) override;
    bool AskYesNo(const std::string& question) override;
    void ShowError(std::exception_ptr error) override;
    void Close() override;
    void CloseLater() override;
    void OpenSettings() override;

    IDialogs& FDialogs;
    TSettingsStore& FSettings;
    HINSTANCE FInstance;
    HWND FHandle = nullptr;
    HWND FFocus = nullptr;
    HWND FRunFocus = nullptr; // the focus when a run began
    HFONT FFont = nullptr;
    HICON FIcons[4] = {};
    int FDpi = kBaseDpi;
    SIZE FOuter{0, 0}; // the window's outer size, once known
    int FFontHalfPoints = 16;
    std::unique_ptr<TMainPresenter> FPresenter;

    bool FActivateRequested = false;
};

// Builds the window and reports a start-up failure (port, settings) in the
// application's error box; nullptr then, and nothing is saved.
std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, TWindowStart start,
                                          HINSTANCE instance = GetModuleHandleW(nullptr));

// The message the window posts itself to run FormActivate from the loop.
inline constexpr UINT kFormActivateMessage = WM_APP + 0x4B;

} // namespace kavro::win32
