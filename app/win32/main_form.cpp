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

// The commands by control.
struct THandler {
    TControlId control;
    void (TMainForm::*handler)();
};

} // namespace

TMainForm::TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs, TWindowStart start,
                     HINSTANCE instance)
    : FDialogs(dialogs), FSettings(settings), FInstance(instance)
{
    BuildLayout(instance);
    PlaceWindow();
    try {
        FPresenter =
            std::make_unique<TMainPresenter>(static_cast<IMainView&>(*this), kitFactory, settings, std::move(start));
    } catch (...) {
        DestroyLayout();
        throw;
    }
}

TMainForm::~TMainForm()
{
    FPresenter.reset();
    DestroyLayout();
}

void TMainForm::SetText(TControlId label, const std::string& text)
{
    SetLabel(Control(label), text);
}

void TMainForm::SetTitle(const std::string& title)
{
    SetWindowTextW(FHandle, Widen(title).c_str());
}

void TMainForm::SetHint(TControlId label, const std::string& hint)
{
    SetLabelHint(Control(label), hint);
}

void TMainForm::EnableControl(TControlId control, bool enabled)
{
    EnableWindow(Control(control), enabled ? TRUE : FALSE);
}

void TMainForm::SetChecked(TControlId checkBox, bool checked)
{
    SendMessageW(Control(checkBox), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TMainForm::ShowProgressBar(bool shown)
{
    ShowWindow(ProgressBar, shown ? SW_SHOWNA : SW_HIDE);
}

void TMainForm::SetProgressMaximum(std::int32_t maximum)
{
    SendMessageW(ProgressBar, PBM_SETRANGE32, 0, maximum);
}

void TMainForm::SetProgress(std::int32_t position)
{
    SendMessageW(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TMainForm::ProcessPendingMessages()
{
    UpdateWindow(FHandle);
    win32::ProcessPendingMessages(FHandle);
}

void TMainForm::RememberFocus()
{
    FRunFocus = GetFocus();
    // The controls are disabled during the run: the window itself takes
    // the keys, so that Escape reaches it.
    if (GetActiveWindow() == FHandle)
        SetFocus(FHandle);
}

void TMainForm::RestoreFocus()
{
    if (FRunFocus != nullptr && IsWindowEnabled(FRunFocus) && GetActiveWindow() == FHandle)
        SetFocus(FRunFocus);
    FRunFocus = nullptr;
}

void TMainForm::Click(TControlId button)
{
    SendMessageW(Control(button), BM_CLICK, 0, 0);
}

std::optional<std::string> TMainForm::AskFileName()
{
    return FDialogs.OpenFileName(FHandle);
}

void TMainForm::ShowMessage(const std::string& text, TMessageIcon icon)
{
    FDialogs.Message(FHandle, text, icon);
}

bool TMainForm::AskYesNo(const std::string& question)
{
    return FDialogs.Question(FHandle, question);
}

void TMainForm::ShowError(std::exception_ptr error)
{
    ShowExceptionBox(FDialogs, error);
}

void TMainForm::Close()
{
    SendMessageW(FHandle, WM_CLOSE, 0, 0);
}

void TMainForm::CloseLater()
{
    PostMessageW(FHandle, WM_CLOSE, 0, 0);
}

void TMainForm::OpenSettings()
{
    if (onOpenSettings)
        onOpenSettings();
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
    auto* form = static_cast<TMainForm*>(FormOfWindow(window, message, lParam));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCCREATE)
        form->FHandle = window; // messages come before CreateWindowExW returns
    return Guarded(form->FDialogs, [&] { return form->HandleMessage(message, wParam, lParam); });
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
        // During a run the window itself keeps the keys (RememberFocus).
        if (FPresenter == nullptr || !FPresenter->Running())
            FocusFirstControl();
        return 0;
    case kFormActivateMessage:
        FormActivate();
        return 0;
    case WM_CLOSE:
        CloseRequested();
        return 0;
    case WM_GETMINMAXINFO: {
        // Fixed size: maximising moves the window, it never grows.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const SIZE outer = FOuter.cx > 0 ? FOuter : LayoutOuterSize();
        info->ptMaxSize = {outer.cx, outer.cy};
        info->ptMinTrackSize = info->ptMaxSize;
        info->ptMaxTrackSize = info->ptMaxSize;
        return 0;
    }
    case WM_DPICHANGED: {
        ApplyDpi(HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        FOuter = LayoutOuterSize();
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
        {TControlId::btnOpen, &TMainForm::btnOpenClick},
        {TControlId::btnWrite, &TMainForm::btnWriteClick},
        {TControlId::btnReset, &TMainForm::btnResetClick},
        {TControlId::btnChipErase, &TMainForm::btnChipEraseClick},
        {TControlId::cbVerifikace, &TMainForm::cbVerifikaceClick},
    };
    // Escape comes as IDCANCEL from the dialog keys.
    if (id == IDCANCEL)
        FPresenter->StopRequested();
    for (const THandler& entry : kHandlers)
        if (ControlId(entry.control) == id)
            (this->*entry.handler)();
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
    for (const TControlId id : kCommandControls) {
        const HWND control = Control(id);
        if (IsWindowEnabled(control) && IsWindowVisible(control)) {
            SetFocus(control);
            return;
        }
    }
}

void TMainForm::FormActivate()
{
    const HWND before = GetFocus();
    FPresenter->FormActivate();
    // The command line may have enabled a control ahead of the one the
    // first activation chose ("--open": btnWrite): the first focus follows
    // the tab order, unless the operator has moved it meanwhile.
    if (FFocus == nullptr && GetFocus() == before && !FPresenter->Closed())
        FocusFirstControl();
}

void TMainForm::RequestFormActivate()
{
    if (FActivateRequested)
        return;
    FActivateRequested = true;
    PostMessageW(FHandle, kFormActivateMessage, 0, 0);
}

void TMainForm::CloseRequested()
{
    if (FPresenter->FormCloseQuery() != TCloseAnswer::Close)
        return;
    // The next start opens here (a minimised window keeps the last place).
    RECT place;
    if (!IsIconic(FHandle) && GetWindowRect(FHandle, &place)) {
        try {
            WriteWindowPosition(FSettings, {place.left, place.top});
        } catch (const std::exception&) {
            ShowExceptionBox(FDialogs, std::current_exception());
        }
    }
    ShowWindow(FHandle, SW_HIDE);
    PostQuitMessage(0);
}

std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, TWindowStart start, HINSTANCE instance)
{
    try {
        return std::make_unique<TMainForm>(kitFactory, settings, dialogs, std::move(start), instance);
    } catch (const std::exception&) {
        ShowExceptionBox(dialogs, std::current_exception());
        return nullptr;
    }
}

} // namespace kavro::win32
