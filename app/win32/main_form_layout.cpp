// The window's controls: their creation, fonts, pictures, places and sizes.
#include "app/win32/main_form.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cwchar>
#include <string_view>
#include <utility>

#include "app/win32/application.h"
#include "app/win32/dialogs.h"
#include "app/win32/font.h"
#include "app/win32/text.h"
#include "core/exception.h"
#include "presenter/window_layout.h"
#include "presenter/window_place.h"

namespace kavro::win32 {

namespace {

// 8 points, and the smallest a wider fallback font is shrunk to.
constexpr int kFontHalfPoints = 16;
constexpr int kSmallestFontHalfPoints = 12;

// Fixed size: no maximize box, which would only move the window.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Not an automatic check box: the presenter turns it (cbVerifikaceClick),
// so that no click, key or message turns it while a run is in progress.
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX;
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
// A static control lets the mouse through to its parent unless it notifies;
// the processor label must see the mouse itself for its tool tip. Its clicks
// come as STN_CLICKED, which no handler takes.
constexpr DWORD kNotifyingLabelStyle = kLabelStyle | SS_NOTIFY;
// The file's path: cut in its middle where it is longer than the window, so
// that the file name stays; the whole path is its tool tip.
constexpr DWORD kPathLabelStyle = kNotifyingLabelStyle | SS_PATHELLIPSIS;
// Between the check box's mark and its caption, at 96 pixels per inch.
constexpr int kCheckBoxGap = 6;
// The hint's lines are broken where its text breaks them, and at this
// width (96 pixels per inch) where a line is longer.
constexpr int kToolTipWidth = 320;

// Each control of the layout table as a window: its member, class and
// style, in the table's order (its id is TMainForm::ControlId).
struct TWindowControl {
    HWND TMainForm::*member;
    const wchar_t* className;
    DWORD style;
};

constexpr std::array<TWindowControl, kWindowLayout.size()> kWindowControls{{
    {&TMainForm::btnWrite, WC_BUTTONW, kButtonStyle},
    {&TMainForm::btnReset, WC_BUTTONW, kButtonStyle},
    {&TMainForm::btnOpen, WC_BUTTONW, kButtonStyle},
    {&TMainForm::btnChipErase, WC_BUTTONW, kButtonStyle},
    {&TMainForm::cbVerifikace, WC_BUTTONW, kCheckBoxStyle},
    {&TMainForm::lbFileName, WC_STATICW, kPathLabelStyle},
    {&TMainForm::lbFileSize, WC_STATICW, kLabelStyle},
    {&TMainForm::lbStatus, WC_STATICW, kLabelStyle},
    {&TMainForm::lbProcessor, WC_STATICW, kNotifyingLabelStyle},
    {&TMainForm::ProgressBar, PROGRESS_CLASSW, WS_CHILD},
}};

// The buttons' pictures the layout names, in the order of TMainForm::FIcons.
struct TPicture {
    const char* name;
    int resource;
};

constexpr std::array<TPicture, 4> kPictures{{
    {"write", kIconWrite},
    {"reset", kIconReset},
    {"open", kIconOpen},
    {"erase", kIconErase},
}};

int PictureIndex(const char* name)
{
    for (std::size_t i = 0; i < kPictures.size(); ++i)
        if (name != nullptr && std::string_view(name) == kPictures[i].name)
            return static_cast<int>(i);
    return -1;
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

} // namespace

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

std::wstring WindowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

// Where the user's window last closed, if that is still on a monitor, else
// the layout's place; a step lower right while another copy's window
// stands exactly there.
void TMainForm::PlaceWindow()
{
    std::optional<TWindowPosition> saved;
    try {
        saved = ReadWindowPosition(FSettings);
    } catch (const std::exception&) {
        saved.reset(); // settings that do not read: the layout's place
    }
    if (saved && MonitorFromPoint(POINT{saved->left, saved->top}, MONITOR_DEFAULTTONULL) == nullptr)
        saved.reset();
    TWindowPosition position = saved.value_or(TWindowPosition{kInitialLeft, kInitialTop});
    const auto taken = [this](TWindowPosition at) {
        HWND other = nullptr;
        while ((other = FindWindowExW(nullptr, other, kClassName, nullptr)) != nullptr) {
            RECT place;
            if (other != FHandle && IsWindowVisible(other) && GetWindowRect(other, &place) && place.left == at.left &&
                place.top == at.top)
                return true;
        }
        return false;
    };
    for (int step = 0; step < kMaxSecondCopySteps && taken(position); ++step)
        position = {position.left + Scaled(kSecondCopyStep), position.top + Scaled(kSecondCopyStep)};
    SetWindowPos(FHandle, nullptr, position.left, position.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainForm::DestroyLayout()
{
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
    for (HICON icon : FIcons)
        if (icon != nullptr)
            DestroyIcon(icon);
    DeleteObject(FFont);
}

void RegisterProgramWindowClass(HINSTANCE instance, const wchar_t* className, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(instance, className, &windowClass))
        return;
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconApplication), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                      LR_SHARED));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconApplication), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    RegisterClassExW(&windowClass);
}

int TMainForm::Scaled(int pixels) const
{
    return MulDiv(pixels, FDpi, kBaseDpi);
}

void TMainForm::BuildLayout(HINSTANCE instance)
{
    RegisterProgramWindowClass(instance, kClassName, WindowProc);

    FDpi = WindowDpi(nullptr);
    const SIZE outer = OuterSize(Scaled(kClientWidth), Scaled(kClientHeight), FDpi);
    FHandle = CreateWindowExW(0, kClassName, ApplicationTitle(), kWindowStyle, kInitialLeft, kInitialTop, outer.cx,
                              outer.cy, nullptr, nullptr, instance, this);
    if (FHandle == nullptr)
        throw Exception("Okno nelze vytvořit");

    for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
        const TControlLayout& row = kWindowLayout[i];
        const TWindowControl& control = kWindowControls[i];
        this->*control.member = CreateWindowExW(
            0, control.className, Widen(row.caption).c_str(), control.style | (row.enabled ? 0 : WS_DISABLED), 0, 0,
            0, 0, FHandle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(kWindowLayout[i].id))),
            instance, nullptr);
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
    for (std::size_t i = 0; i < kPictures.size(); ++i)
        FIcons[i] = static_cast<HICON>(LoadImageW(FInstance, MAKEINTRESOURCEW(kPictures[i].resource), IMAGE_ICON,
                                                  Scaled(kIconSize), Scaled(kIconSize), 0));
    FFontHalfPoints = kFontHalfPoints;
    const HFONT previousFont = FFont;
    FFont = CreateWindowFont(FFontHalfPoints, FDpi);
    for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
        const HWND window = this->*kWindowControls[i].member;
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        const int picture = PictureIndex(kWindowLayout[i].icon);
        if (picture >= 0)
            SendMessageW(window, BM_SETIMAGE, IMAGE_ICON,
                         reinterpret_cast<LPARAM>(FIcons[static_cast<std::size_t>(picture)]));
    }
    if (previousFont != nullptr)
        DeleteObject(previousFont);
    FitFontToLayout();
    SendMessageW(ProcessorToolTip, TTM_SETMAXTIPWIDTH, 0, Scaled(kToolTipWidth));

    for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
        const HWND window = this->*kWindowControls[i].member;
        const TPlace& place = kWindowLayout[i].place;
        SetWindowPos(window, nullptr, Scaled(place.left), Scaled(place.top), Scaled(place.width),
                     Scaled(place.height), SWP_NOZORDER | SWP_NOACTIVATE);
        if (kWindowLayout[i].kind == TControlKind::Label)
            SetLabel(window, Narrow(WindowText(window)));
    }
    // The check box shows its whole caption: with a wider font it grows and
    // moves left, keeping the right margin.
    const int needed = CheckBoxNeededWidth();
    if (needed > Scaled(kCheckBoxWidth)) {
        const TPlace& box = LayoutOf(TControlId::cbVerifikace).place;
        const int left = std::max(0, Scaled(kRightEdge) - needed);
        SetWindowPos(cbVerifikace, nullptr, left, Scaled(box.top), needed, Scaled(box.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The layout's widths were drawn for the classic 8-point font, whose
// "Verifikace zápisu" fits the check box's 105 pixels and leaves the status
// label room beside it. A wider fallback font is made smaller, half a point
// at a time, until that caption fits again.
void TMainForm::FitFontToLayout()
{
    while (CheckBoxNeededWidth() > Scaled(kCheckBoxWidth) && FFontHalfPoints > kSmallestFontHalfPoints) {
        --FFontHalfPoints;
        const HFONT previous = FFont;
        FFont = CreateWindowFont(FFontHalfPoints, FDpi);
        for (const TWindowControl& control : kWindowControls)
            SendMessageW(this->*control.member, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        DeleteObject(previous);
    }
}

int TMainForm::CheckBoxNeededWidth() const
{
    return TextExtent(cbVerifikace, FFont, WindowText(cbVerifikace)).cx + GetSystemMetrics(SM_CXMENUCHECK) +
           Scaled(kCheckBoxGap);
}

// A label sizes itself to its text, and every change repaints it whole: a
// static control paints its new text at once at the size it has then, and
// a resize repaints only the strip it uncovers, so the text is set after
// the resize and the whole label is invalidated after both.
void TMainForm::SetLabel(HWND label, const std::string& text)
{
    const std::wstring wide = Widen(text);
    const SIZE extent = TextExtent(label, FFont, wide);
    // A little wider than the text: the last glyph's overhang (an italic
    // or a fallback face's) is drawn, not cut. Never past the layout's
    // right margin: a longer path is cut in its middle.
    POINT left{0, 0};
    MapWindowPoints(label, FHandle, &left, 1);
    const int width = std::min<int>(extent.cx + Scaled(kLabelSlack), std::max<int>(0, Scaled(kRightEdge) - left.x));
    SetWindowPos(label, nullptr, 0, 0, width,
                 std::max<int>(extent.cy, Scaled(kLabelHeight)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextW(label, wide.c_str());
    InvalidateRect(label, nullptr, TRUE);
}

void TMainForm::SetLabelHint(HWND label, const std::string& hint)
{
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = FHandle;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    SendMessageW(ProcessorToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (hint.empty())
        return;
    std::wstring text = Widen(hint);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.lpszText = text.data(); // the control keeps a copy
    SendMessageW(ProcessorToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

HWND TMainForm::Control(TControlId id) const
{
    return this->*kWindowControls[static_cast<std::size_t>(id)].member;
}

SIZE TMainForm::LayoutOuterSize() const
{
    return OuterSize(Scaled(kClientWidth), Scaled(kClientHeight), FDpi);
}

} // namespace kavro::win32
