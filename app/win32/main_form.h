#pragma once
// TMainForm on the plain Win32 API: the operator's window. It owns the kit
// interface and the image stream; opens program files, runs the programming
// run (erase, write, optional read-back and compare), resets the processor
// and erases its flash, and with a path from the command line programs that
// file by itself and closes. Texts are UTF-8 inside and UTF-16 at the system.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kavro {
class TLORMAKITInterface;
class TMemoryStream;
class TProgrammingSession;
class TSettingsStore;
} // namespace kavro

namespace kavro::win32 {

class IDialogs;

// Creates the kit interface when the window is built: it opens the port and
// identifies the chip, raising Exception when it cannot.
using TKitFactory = std::function<std::unique_ptr<TLORMAKITInterface>()>;

// The window's resources (kavro.rc): the program's icon first, then the
// buttons' pictures.
enum TResourceId : int {
    kIconApplication = 1,
    kIconOpen = 2,
    kIconWrite = 3,
    kIconReset = 4,
    kIconErase = 5,
};

// The window's size and places at 96 pixels per inch.
inline constexpr int kClientWidth = 382;
inline constexpr int kClientHeight = 138;
inline constexpr int kBaseDpi = 96;

class TMainForm final {
public:
    // The window class of the main window.
    static constexpr wchar_t kClassName[] = L"KAVROMainForm";

    // commandLinePath: the file for the unattended run (UTF-8), empty for
    // none. settings and dialogs must outlive the window. The window is
    // created hidden; Show() shows it.
    TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs,
              std::string commandLinePath, HINSTANCE instance = GetModuleHandleW(nullptr));
    ~TMainForm();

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
    // lbProcessor's tool tip: the likely causes of a name that is no chip.
    HWND ProcessorToolTip = nullptr;

    // Shows the window and brings it to the front; its first activation
    // starts FormActivate from the message loop.
    void Show(int showCommand = SW_SHOWNORMAL);

    // Loads a file (UTF-8 path) into a scratch stream and takes it as the
    // image only when it is accepted: a rejected file leaves image, labels
    // and btnWrite as they were. Raises the loader's Exception.
    void LoadFile(const std::string& path);
    // File labels after a successful load; image position 0; btnWrite on.
    void ShowLoadedFile(const std::string& path);

    // True while a programming run is in progress.
    bool Running() const { return FRunning; }
    // True once the window was closed (the reset notice shown, the window
    // hidden, WM_QUIT posted).
    bool Closed() const { return FClosed; }
    // Pixels per inch the layout is drawn for.
    int Dpi() const { return FDpi; }
    TMemoryStream& Image() { return *FImage; }

private:
    class TRunLock;
    class TWindowObserver;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void BuildLayout(HINSTANCE instance);
    // Fonts, pictures, places and sizes for a number of pixels per inch.
    void ApplyDpi(int dpi);
    void FitFontToLayout();
    void FitClientArea();
    void SetLabel(HWND label, const std::string& text);
    void BuildToolTip(HINSTANCE instance);
    // The processor label, its tool tip and the locked chip's notice, from
    // what the kit identified last.
    void ShowProcessor();
    // lbProcessor's tool tip; empty text: none.
    void SetProcessorHint(const std::string& hint);
    int Scaled(int pixels) const;

    // Runs a handler; an exception goes to the application's error box, as
    // every other handler's does.
    void Guarded(void (TMainForm::*handler)());
    void Command(int id);
    void Activated();
    void FocusFirstControl();
    void CloseRequested();

    void btnOpenClick();
    void btnWriteClick();
    void btnResetClick();
    void btnChipEraseClick();
    void cbVerifikaceClick();
    void FormActivate();
    void FormClose();

    void RequestFormActivate();
    void SetStatus(const std::string& text);
    void Progress(std::int32_t index);

    TSettingsStore& FSettings;
    IDialogs& FDialogs;
    std::string FCommandLinePath;
    HINSTANCE FInstance;
    HWND FHandle = nullptr;
    HWND FFocus = nullptr;
    HFONT FFont = nullptr;
    HICON FIcons[4] = {};
    int FDpi = kBaseDpi;
    SIZE FOuter{0, 0}; // the window's outer size, once known
    int FFontHalfPoints = 16;
    std::unique_ptr<TLORMAKITInterface> FKit;
    std::unique_ptr<TMemoryStream> FImage;
    std::unique_ptr<TProgrammingSession> FSession;

    bool FActivateRequested = false;
    bool FRunning = false;
    bool FCloseDeferred = false;
    bool FInCloseNotice = false;
    bool FClosed = false;
};

// Builds the window and reports a start-up failure (port, settings) in the
// application's error box; nullptr then, and nothing is saved.
std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, std::string commandLinePath,
                                          HINSTANCE instance = GetModuleHandleW(nullptr));

// The message the window posts itself to run FormActivate from the loop.
inline constexpr UINT kFormActivateMessage = WM_APP + 0x4B;

} // namespace kavro::win32
