#include "app/win32/main_form.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>

#include "app/win32/application.h"
#include "app/win32/dialogs.h"
#include "app/win32/font.h"
#include "app/win32/text.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/image_loader.h"
#include "link/kit_interface.h"
#include "doctor/doctor.h"
#include "session/programming_session.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro::win32 {

namespace {

// Initial place of the window (its outer top left corner).
constexpr int kInitialLeft = 363;
constexpr int kInitialTop = 302;
constexpr int kProgressBarHeight = 13;
constexpr int kLabelHeight = 13;
constexpr int kIconSize = 16;
constexpr int kCheckBoxWidth = 105;
// The layout's right margin: a control grown for a wider font ends here.
constexpr int kRightEdge = kClientWidth - 5;
// 8 points, and the smallest a wider fallback font is shrunk to.
constexpr int kFontHalfPoints = 16;
constexpr int kSmallestFontHalfPoints = 12;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

enum TControlId : int {
    kIdWrite = 101,
    kIdReset,
    kIdOpen,
    kIdChipErase,
    kIdVerifikace,
    kIdFileName,
    kIdFileSize,
    kIdStatus,
    kIdProcessor,
    kIdProgressBar,
};

// The four buttons' pictures, in the order of TMainForm::FIcons.
constexpr std::array<int, 4> kButtonIcons{kIconWrite, kIconReset, kIconOpen, kIconErase};

constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Not an automatic check box: the window turns it (cbVerifikaceClick), so
// that no click, key or message turns it while a run is in progress.
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX;
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
// A static control lets the mouse through to its parent unless it notifies;
// the processor label must see the mouse itself for its tool tip. Its clicks
// come as STN_CLICKED, which no handler takes.
constexpr DWORD kNotifyingLabelStyle = kLabelStyle | SS_NOTIFY;
// The hint's lines are broken where its text breaks them, and at this
// width (96 pixels per inch) where a line is longer.
constexpr int kToolTipWidth = 320;

enum class TKind : unsigned char { Button, CheckBox, Label, ProgressBar };

// One control of the layout: where it lives, what it is and where it stands
// at 96 pixels per inch. Created in the table's order, which is the tab
// order for the first five.
struct TControl {
    HWND TMainForm::*member;
    int id;
    TKind kind;
    const char* caption;
    DWORD style;
    RECT place;    // left, top, width, height
    int iconIndex; // into TMainForm::FIcons, -1 for none
};

constexpr std::array<TControl, 10> kControls{{
    {&TMainForm::btnWrite, kIdWrite, TKind::Button, "Zápis programu", kButtonStyle | WS_DISABLED, {8, 64, 121, 25}, 0},
    {&TMainForm::btnReset, kIdReset, TKind::Button, "Reset procesoru", kButtonStyle, {8, 96, 121, 25}, 1},
    {&TMainForm::btnOpen, kIdOpen, TKind::Button, "Otevření souboru", kButtonStyle, {8, 32, 121, 25}, 2},
    {&TMainForm::btnChipErase, kIdChipErase, TKind::Button, "Smazání Flash", kButtonStyle, {256, 96, 121, 25}, 3},
    {&TMainForm::cbVerifikace, kIdVerifikace, TKind::CheckBox, "Verifikace zápisu", kCheckBoxStyle,
     {272, 72, kCheckBoxWidth, 17}, -1},
    {&TMainForm::lbFileName, kIdFileName, TKind::Label, "", kLabelStyle, {8, 8, 52, kLabelHeight}, -1},
    {&TMainForm::lbFileSize, kIdFileSize, TKind::Label, "", kLabelStyle, {136, 40, 44, kLabelHeight}, -1},
    {&TMainForm::lbStatus, kIdStatus, TKind::Label, "", kLabelStyle, {136, 72, 38, kLabelHeight}, -1},
    {&TMainForm::lbProcessor, kIdProcessor, TKind::Label, "", kNotifyingLabelStyle, {136, 104, 55, kLabelHeight}, -1},
    {&TMainForm::ProgressBar, kIdProgressBar, TKind::ProgressBar, "", WS_CHILD,
     {0, kClientHeight - kProgressBarHeight, kClientWidth, kProgressBarHeight}, -1},
}};

const wchar_t* ClassName(TKind kind)
{
    switch (kind) {
    case TKind::Button:
    case TKind::CheckBox:
        return WC_BUTTONW;
    case TKind::Label:
        return WC_STATICW;
    case TKind::ProgressBar:
        return PROGRESS_CLASSW;
    }
    return WC_STATICW;
}

// The button handlers by control id.
struct THandler {
    int id;
    void (TMainForm::*handler)();
};

// Pixels per inch of the window's monitor (GetDpiForWindow where the
// system has it), else of the screen.
int WindowDpi(HWND window)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr && window != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0)
            return static_cast<int>(dpi);
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kBaseDpi;
}

// The outer size of a window whose client area is width x height.
SIZE OuterSize(int width, int height, int dpi)
{
    RECT rect{0, 0, width, height};
    using TAdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    const auto adjustForDpi = reinterpret_cast<TAdjustForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjustForDpi != nullptr)
        adjustForDpi(&rect, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::wstring WindowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

SIZE TextExtent(HWND control, HFONT font, const std::wstring& text)
{
    SIZE size{0, 0};
    const HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size;
}

bool IsChecked(HWND checkBox)
{
    return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ShowBar(HWND bar, bool shown)
{
    ShowWindow(bar, shown ? SW_SHOWNA : SW_HIDE);
}

} // namespace

// Holds every other command off while a run is in progress: the buttons and
// the check box are disabled and restored afterwards, and a close asked for
// meanwhile is carried out once the run is over.
class TMainForm::TRunLock {
public:
    explicit TRunLock(TMainForm& form)
        : FForm(form),
          FControls{form.btnWrite, form.btnReset, form.btnOpen, form.btnChipErase, form.cbVerifikace},
          FFocus(GetFocus())
    {
        FForm.FRunning = true;
        for (std::size_t i = 0; i < FControls.size(); ++i) {
            FEnabled[i] = IsWindowEnabled(FControls[i]) != FALSE;
            EnableWindow(FControls[i], FALSE);
        }
    }
    ~TRunLock()
    {
        for (std::size_t i = 0; i < FControls.size(); ++i)
            EnableWindow(FControls[i], FEnabled[i] ? TRUE : FALSE);
        if (FFocus != nullptr && IsWindowEnabled(FFocus) && GetActiveWindow() == FForm.FHandle)
            SetFocus(FFocus);
        FForm.FRunning = false;
        if (FForm.FCloseDeferred) {
            FForm.FCloseDeferred = false;
            PostMessageW(FForm.FHandle, WM_CLOSE, 0, 0);
        }
    }
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

private:
    TMainForm& FForm;
    std::array<HWND, 5> FControls;
    std::array<bool, 5> FEnabled{};
    HWND FFocus;
};

// The window's side of the session: the status label, the progress bar and
// pending messages at every step and progress call.
class TMainForm::TWindowObserver final : public ISessionObserver {
public:
    TWindowObserver(TMainForm& form, bool verify) : FForm(form), FVerify(verify) {}

    void StepStarted(TSessionStep step, std::int32_t total) override
    {
        if (step == TSessionStep::Write) {
            FForm.SetStatus(StatusText(TStatus::Writing));
            SendMessageW(FForm.ProgressBar, PBM_SETRANGE32, 0, total);
            SendMessageW(FForm.ProgressBar, PBM_SETPOS, 0, 0);
            ShowBar(FForm.ProgressBar, true);
        } else if (step == TSessionStep::Verify) {
            FForm.SetStatus(StatusText(TStatus::Verifying));
            SendMessageW(FForm.ProgressBar, PBM_SETPOS, 0, 0);
            ShowBar(FForm.ProgressBar, true);
        }
    }
    void Progress(std::int32_t index) override { FForm.Progress(index); }
    void StepEnded(TSessionStep step) override
    {
        // The bar stays up between writing and verifying.
        if (step == TSessionStep::Verify || (step == TSessionStep::Write && !FVerify))
            ShowBar(FForm.ProgressBar, false);
    }

private:
    TMainForm& FForm;
    bool FVerify;
};

TMainForm::TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs,
                     std::string commandLinePath, HINSTANCE instance)
    : FSettings(settings), FDialogs(dialogs), FCommandLinePath(std::move(commandLinePath)), FInstance(instance)
{
    BuildLayout(instance);
    try {
        FKit = kitFactory();
        FImage = std::make_unique<TMemoryStream>();
        SetLabel(lbFileName, {});
        SetLabel(lbFileSize, {});
        SetLabel(lbStatus, {});
        ShowProcessor();
        FSession = std::make_unique<TProgrammingSession>(*FKit);
        SendMessageW(cbVerifikace, BM_SETCHECK, ReadVerifyChoice(FSettings) ? BST_CHECKED : BST_UNCHECKED, 0);
    } catch (...) {
        FSession.reset();
        FKit.reset();
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
        for (HICON icon : FIcons)
            if (icon != nullptr)
                DestroyIcon(icon);
        DeleteObject(FFont);
        throw;
    }
}

TMainForm::~TMainForm()
{
    const bool verify = IsChecked(cbVerifikace);
    FSession.reset();
    FKit.reset();
    FImage.reset();
    try {
        WriteVerifyChoice(FSettings, verify);
    } catch (const std::exception&) {
        ShowExceptionBox(FDialogs, std::current_exception());
    }
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
    for (HICON icon : FIcons)
        if (icon != nullptr)
            DestroyIcon(icon);
    DeleteObject(FFont);
}

int TMainForm::Scaled(int pixels) const
{
    return MulDiv(pixels, FDpi, kBaseDpi);
}

void TMainForm::BuildLayout(HINSTANCE instance)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (!GetClassInfoExW(instance, kClassName, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconApplication), IMAGE_ICON,
                                                          GetSystemMetrics(SM_CXICON),
                                                          GetSystemMetrics(SM_CYICON), LR_SHARED));
        windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconApplication),
                                                            IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                            GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        RegisterClassExW(&windowClass);
    }

    FDpi = WindowDpi(nullptr);
    const SIZE outer = OuterSize(Scaled(kClientWidth), Scaled(kClientHeight), FDpi);
    FHandle = CreateWindowExW(0, kClassName, kApplicationTitle, kWindowStyle, kInitialLeft, kInitialTop, outer.cx,
                              outer.cy, nullptr, nullptr, instance, this);
    if (FHandle == nullptr)
        throw Exception("Okno nelze vytvořit");

    for (const TControl& control : kControls) {
        this->*control.member =
            CreateWindowExW(0, ClassName(control.kind), Widen(control.caption).c_str(), control.style, 0, 0, 0, 0, FHandle,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
    }
    SendMessageW(cbVerifikace, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(ProgressBar, PBM_SETRANGE32, 0, 100);
    BuildToolTip(instance);
    ApplyDpi(WindowDpi(FHandle));
    FitClientArea();
}

// One tool tip control, owned by the window (and destroyed with it), for
// the processor label. It watches the label's mouse messages itself
// (TTF_SUBCLASS); the label is its tool only while it has a hint. Should
// the system refuse it, the window works on without the hint: messages to
// a null window go nowhere.
void TMainForm::BuildToolTip(HINSTANCE instance)
{
    ProcessorToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                       WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr, instance, nullptr);
}

// The outer size for the layout's client area, from the frame the system
// really draws: AdjustWindowRectExForDpi gives the frame for the monitor's
// DPI, which a system that keeps frames at its own DPI (wine) does not draw.
void TMainForm::FitClientArea()
{
    RECT outer;
    RECT client;
    GetWindowRect(FHandle, &outer);
    GetClientRect(FHandle, &client);
    FOuter = {outer.right - outer.left - client.right + Scaled(kClientWidth),
              outer.bottom - outer.top - client.bottom + Scaled(kClientHeight)};
    SetWindowPos(FHandle, nullptr, 0, 0, FOuter.cx, FOuter.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainForm::ApplyDpi(int dpi)
{
    FDpi = dpi;
    for (HICON& icon : FIcons) {
        if (icon != nullptr)
            DestroyIcon(icon);
        icon = nullptr;
    }
    for (std::size_t i = 0; i < kButtonIcons.size(); ++i)
        FIcons[i] = static_cast<HICON>(LoadImageW(FInstance, MAKEINTRESOURCEW(kButtonIcons[i]), IMAGE_ICON,
                                                  Scaled(kIconSize), Scaled(kIconSize), 0));
    FFontHalfPoints = kFontHalfPoints;
    const HFONT previousFont = FFont;
    FFont = CreateWindowFont(FFontHalfPoints, FDpi);
    for (const TControl& control : kControls) {
        const HWND window = this->*control.member;
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        if (control.iconIndex >= 0)
            SendMessageW(window, BM_SETIMAGE, IMAGE_ICON,
                         reinterpret_cast<LPARAM>(FIcons[static_cast<std::size_t>(control.iconIndex)]));
    }
    if (previousFont != nullptr)
        DeleteObject(previousFont);
    FitFontToLayout();
    SendMessageW(ProcessorToolTip, TTM_SETMAXTIPWIDTH, 0, Scaled(kToolTipWidth));

    for (const TControl& control : kControls) {
        const HWND window = this->*control.member;
        const RECT& place = control.place;
        SetWindowPos(window, nullptr, Scaled(place.left), Scaled(place.top), Scaled(place.right),
                     Scaled(place.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
        if (control.kind == TKind::Label)
            SetLabel(window, Narrow(WindowText(window)));
    }
    // The check box shows its whole caption: with a wider font it grows and
    // moves left, keeping the right margin.
    const int needed = TextExtent(cbVerifikace, FFont, WindowText(cbVerifikace)).cx +
                       GetSystemMetrics(SM_CXMENUCHECK) + Scaled(6);
    if (needed > Scaled(kCheckBoxWidth)) {
        const int left = std::max(0, Scaled(kRightEdge) - needed);
        SetWindowPos(cbVerifikace, nullptr, left, Scaled(72), needed, Scaled(17), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The layout's widths were drawn for the classic 8-point font, whose
// "Verifikace zápisu" fits the check box's 105 pixels and leaves the status
// label room beside it. A wider fallback font is made smaller, half a point
// at a time, until that caption fits again.
void TMainForm::FitFontToLayout()
{
    const std::wstring caption = WindowText(cbVerifikace);
    const auto needed = [&] {
        return TextExtent(cbVerifikace, FFont, caption).cx + GetSystemMetrics(SM_CXMENUCHECK) + Scaled(6);
    };
    while (needed() > Scaled(kCheckBoxWidth) && FFontHalfPoints > kSmallestFontHalfPoints) {
        --FFontHalfPoints;
        const HFONT previous = FFont;
        FFont = CreateWindowFont(FFontHalfPoints, FDpi);
        for (const TControl& control : kControls)
            SendMessageW(this->*control.member, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        DeleteObject(previous);
    }
}

// A label sizes itself to its text.
void TMainForm::SetLabel(HWND label, const std::string& text)
{
    const std::wstring wide = Widen(text);
    SetWindowTextW(label, wide.c_str());
    const SIZE extent = TextExtent(label, FFont, wide);
    SetWindowPos(label, nullptr, 0, 0, extent.cx, std::max<int>(extent.cy, Scaled(kLabelHeight)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainForm::SetProcessorHint(const std::string& hint)
{
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = FHandle;
    tool.uId = reinterpret_cast<UINT_PTR>(lbProcessor);
    SendMessageW(ProcessorToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (hint.empty())
        return;
    std::wstring text = Widen(hint);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.lpszText = text.data(); // the control keeps a copy
    SendMessageW(ProcessorToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TMainForm::ShowProcessor()
{
    SetLabel(lbProcessor, "Procesor: " + FKit->ProcessorName());
    // A name that is no chip is the adapter's or the wiring's doing more
    // often than the chip's: say why it may be and what finds out. A chip
    // that hides its signature has the status line's notice instead.
    const bool hidden = FKit->SignatureHidden();
    SetProcessorHint(hidden ? std::string() : UnknownChipHint(FKit->Signature()));
    const std::string locked = StatusText(TStatus::ProbablyLocked);
    if (hidden)
        SetLabel(lbStatus, locked);
    else if (Narrow(WindowText(lbStatus)) == locked)
        SetLabel(lbStatus, {});
}

void TMainForm::Show(int showCommand)
{
    ShowWindow(FHandle, showCommand);
    SetForegroundWindow(FHandle);
    UpdateWindow(FHandle);
    RequestFormActivate();
}

LRESULT CALLBACK TMainForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* created = static_cast<TMainForm*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        created->FHandle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // The guard around every message: an exception goes to the error box
    // and the program goes on.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (const std::exception&) {
        ShowExceptionBox(form->FDialogs, std::current_exception());
        return 0;
    }
}

LRESULT TMainForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
            Command(LOWORD(wParam));
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus != nullptr && GetParent(focus) == FHandle)
                FFocus = focus;
        } else {
            Activated();
        }
        return 0;
    case WM_SETFOCUS:
        FocusFirstControl();
        return 0;
    case kFormActivateMessage:
        Guarded(&TMainForm::FormActivate);
        return 0;
    case WM_CLOSE:
        CloseRequested();
        return 0;
    case WM_GETMINMAXINFO: {
        // Fixed size: maximising moves the window, it never grows.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const SIZE outer = FOuter.cx > 0 ? FOuter : OuterSize(Scaled(kClientWidth), Scaled(kClientHeight), FDpi);
        info->ptMaxSize = {outer.cx, outer.cy};
        info->ptMinTrackSize = info->ptMaxSize;
        info->ptMaxTrackSize = info->ptMaxSize;
        return 0;
    }
    case WM_DPICHANGED: {
        ApplyDpi(HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        FOuter = OuterSize(Scaled(kClientWidth), Scaled(kClientHeight), FDpi);
        SetWindowPos(FHandle, nullptr, suggested->left, suggested->top, FOuter.cx, FOuter.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        FitClientArea();
        return 0;
    }
    default:
        return DefWindowProcW(FHandle, message, wParam, lParam);
    }
}

void TMainForm::Command(int id)
{
    static constexpr THandler kHandlers[] = {
        {kIdOpen, &TMainForm::btnOpenClick},
        {kIdWrite, &TMainForm::btnWriteClick},
        {kIdReset, &TMainForm::btnResetClick},
        {kIdChipErase, &TMainForm::btnChipEraseClick},
        {kIdVerifikace, &TMainForm::cbVerifikaceClick},
    };
    for (const THandler& entry : kHandlers)
        if (entry.id == id)
            Guarded(entry.handler);
}

void TMainForm::Guarded(void (TMainForm::*handler)())
{
    try {
        (this->*handler)();
    } catch (const std::exception&) {
        ShowExceptionBox(FDialogs, std::current_exception());
    }
}

void TMainForm::Activated()
{
    FocusFirstControl();
    RequestFormActivate();
}

// The control that had the focus when the window was left, else the first
// one in the tab order that can take it (btnReset while btnWrite is off).
void TMainForm::FocusFirstControl()
{
    if (FFocus != nullptr && IsWindowEnabled(FFocus)) {
        SetFocus(FFocus);
        return;
    }
    for (const HWND control : {btnWrite, btnReset, btnOpen, btnChipErase, cbVerifikace}) {
        if (IsWindowEnabled(control) && IsWindowVisible(control)) {
            SetFocus(control);
            return;
        }
    }
}

void TMainForm::RequestFormActivate()
{
    if (FActivateRequested)
        return;
    FActivateRequested = true;
    PostMessageW(FHandle, kFormActivateMessage, 0, 0);
}

void TMainForm::LoadFile(const std::string& path)
{
    auto scratch = std::make_unique<TMemoryStream>();
    LoadImageFile(path, *scratch);
    FSession->CheckImage(*scratch);
    FImage = std::move(scratch);
}

void TMainForm::ShowLoadedFile(const std::string& path)
{
    SetLabel(lbFileName, "Soubor: " + path);
    SetLabel(lbFileSize, "Délka souboru: " + std::to_string(FImage->Size()) + " B");
    FImage->SetPosition(0);
    EnableWindow(btnWrite, TRUE);
}

void TMainForm::SetStatus(const std::string& text)
{
    SetLabel(lbStatus, text);
    UpdateWindow(FHandle);
    ProcessPendingMessages(FHandle);
}

void TMainForm::Progress(std::int32_t index)
{
    SendMessageW(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(index), 0);
    ProcessPendingMessages(FHandle);
}

void TMainForm::btnOpenClick()
{
    if (FRunning)
        return;
    const std::optional<std::string> fileName = FDialogs.OpenFileName(FHandle);
    if (!fileName)
        return;
    LoadFile(*fileName);
    ShowLoadedFile(*fileName);
}

void TMainForm::btnWriteClick()
{
    if (FRunning)
        return;
    // No chip answered at start-up: the error box says so, nothing is sent.
    FSession->RequireChip();
    const bool verify = IsChecked(cbVerifikace);
    TRunResult result;
    {
        TRunLock lock(*this);
        TWindowObserver observer(*this, verify);
        result = FSession->Run(*FImage, verify, observer);
        ShowProcessor(); // a locked chip was identified again after its erase
        SetLabel(lbStatus, StatusText(OutcomeStatus(result.outcome)));
        UpdateWindow(FHandle);
        ProcessPendingMessages(FHandle);
        if (result.outcome == TRunOutcome::Mismatch)
            FDialogs.Message(FHandle, StatusText(TStatus::WriteError), TMessageIcon::Error);
    }
}

void TMainForm::btnResetClick()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Reset(observer);
}

void TMainForm::btnChipEraseClick()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Erase(observer); // refuses, before anything is sent, when no chip answers
    ShowProcessor();
}

void TMainForm::cbVerifikaceClick()
{
    if (FRunning)
        return;
    SendMessageW(cbVerifikace, BM_SETCHECK, IsChecked(cbVerifikace) ? BST_UNCHECKED : BST_CHECKED, 0);
}

void TMainForm::FormActivate()
{
    if (FCommandLinePath.empty())
        return;
    LoadFile(FCommandLinePath);
    ShowLoadedFile(FCommandLinePath);
    SendMessageW(btnWrite, BM_CLICK, 0, 0);
    SendMessageW(FHandle, WM_CLOSE, 0, 0);
}

void TMainForm::CloseRequested()
{
    if (FRunning) {
        FCloseDeferred = true;
        return;
    }
    if (FClosed || FInCloseNotice)
        return;
    FInCloseNotice = true;
    Guarded(&TMainForm::FormClose);
    FInCloseNotice = false;
    FClosed = true;
    ShowWindow(FHandle, SW_HIDE);
    PostQuitMessage(0);
}

void TMainForm::FormClose()
{
    FDialogs.Message(FHandle, "Po stisku tlačítka OK bude\n\nprocesor držen v resetu!", TMessageIcon::Information);
}

std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, std::string commandLinePath, HINSTANCE instance)
{
    try {
        return std::make_unique<TMainForm>(kitFactory, settings, dialogs, std::move(commandLinePath), instance);
    } catch (const std::exception&) {
        ShowExceptionBox(dialogs, std::current_exception());
        return nullptr;
    }
}

} // namespace kavro::win32
