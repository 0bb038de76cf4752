/*
 * Builds the settings window from a layout table and runs it in its own message loop until the
 * user saves or cancels. Window messages go through WindowProc to HandleMessage and Command, which
 * call the presenter; the presenter answers through the view methods, which read and write the
 * controls. CloseWindow leaves its answer in two fields that RunModal watches and returns. The
 * window has to exist before the presenter and outlast it. The last function ties such a settings
 * run into the main window's start as one of several steps.
 */
#include "app/win32/setup_form.h"

#include <commctrl.h>

#include <array>
#include <utility>

#include "app/win32/application.h"
#include "app/win32/dialogs.h"
#include "app/win32/main_form.h"
#include "app/win32/text.h"
#include "core/exception.h"
#include "presenter/setup_layout.h"
#include "presenter/start_up.h"

namespace kavro::win32 {

namespace {

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
// In points; CreateSetupFont turns it into pixels.
constexpr int kFontPoints = 8;
// The port list's height with its list dropped down.
constexpr int kDroppedListHeight = 160;

// Each kind of control of the layout table as a window: class, style and
// extended style.
struct TSetupWindowKind {
    TSetupControlKind kind;
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

// Rows stand in the order of TSetupControlKind, because KindOf uses the kind as an index. The
// progress bar is the one row without WS_VISIBLE: it stays hidden until ShowBusy shows it.
constexpr std::array<TSetupWindowKind, 7> kKinds{{
    {TSetupControlKind::Label, WC_STATICW, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0},
    {TSetupControlKind::ComboBox, WC_COMBOBOXW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
     0},
    {TSetupControlKind::Edit, WC_EDITW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {TSetupControlKind::CheckBox, WC_BUTTONW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {TSetupControlKind::Button, WC_BUTTONW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0},
    // Moving while the check runs: its length is not known.
    {TSetupControlKind::ProgressBar, PROGRESS_CLASSW, WS_CHILD | PBS_MARQUEE, 0},
    {TSetupControlKind::Report, WC_EDITW,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
     WS_EX_CLIENTEDGE},
}};

// Evaluated by the compiler, so a misplaced row stops the build. A row left out does too: the
// array's last element is then zeroed, and kind 0 does not match index 6.
constexpr bool KindsInOrder()
{
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    return true;
}
static_assert(KindsInOrder(), "KindOf finds a row by its kind");

// The report box reads only: Tab goes on to the next control and Enter to
// the default button, as in every other control of the window (a
// multi-line edit asks for every key).
LRESULT CALLBACK ReportKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    // The edit control answers first, so that its other dialog code flags are kept and just the
    // two key flags are taken away.
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    if (message == WM_GETDLGCODE)
        return result & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return result;
}

const TSetupWindowKind& KindOf(TSetupControlKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)];
}

// The system's message face (a TrueType face with every Czech letter on any
// locale) at 8 points.
HFONT CreateSetupFont(int dpi)
{
    // Stays zeroed if the system gives no metrics; the font mapper then picks a face from the
    // height and weight set below.
    LOGFONTW font{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        font = metrics.lfMessageFont;
    // Negative asks for the height of the characters without the internal leading. At 96 pixels
    // per inch 8 points give 8 * 96 / 72, rounded to 11 pixels; at 144 they give 16.
    font.lfHeight = -MulDiv(kFontPoints, dpi, 72);
    font.lfWidth = 0;
    font.lfWeight = FW_NORMAL;
    return CreateFontIndirectW(&font);
}

// The report's lines end in CR LF, as a multi-line edit control shows them.
std::wstring ReportText(const std::string& text)
{
    // "a\nb" becomes "a\r\nb". The text must come with bare LF: a CR already in it is copied and
    // another is put before the LF.
    std::wstring shown;
    for (const wchar_t c : Widen(text)) {
        if (c == L'\n')
            shown += L'\r';
        shown += c;
    }
    return shown;
}

} // namespace

// The presenter gets this form as its view, so the controls are built first. When a constructor
// throws, the destructor does not run, hence the window and font are released here by hand.
TSetupForm::TSetupForm(TSettingsStore& settings, TSetupEnvironment environment, IDialogs& dialogs,
                       HINSTANCE instance)
    : FDialogs(dialogs)
{
    BuildLayout(instance);
    try {
        FPresenter = std::make_unique<TSetupPresenter>(static_cast<ISetupView&>(*this), settings,
                                                       std::move(environment));
    } catch (...) {
        DestroyLayout();
        throw;
    }
}

TSetupForm::~TSetupForm()
{
    // The check's thread ends before the window it posts to goes.
    FPresenter.reset();
    DestroyLayout();
}

void TSetupForm::DestroyLayout()
{
    // DestroyWindow still sends messages to WindowProc, so the form's pointer is taken off the
    // window first. The font goes last, when no control uses it any more.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
    DeleteObject(FFont);
}

// Sizes are scaled once, for the screen's DPI, since no window exists yet to ask about its
// monitor. The frame is calculated for creation and corrected from the real one at the end.
void TSetupForm::BuildLayout(HINSTANCE instance)
{
    RegisterProgramWindowClass(instance, kClassName, WindowProc);
    FDpi = WindowDpi(nullptr);
    const auto scaled = [this](int pixels) { return MulDiv(pixels, FDpi, kBaseDpi); };
    RECT outer{0, 0, scaled(kSetupClientWidth), scaled(kSetupClientHeight)};
    AdjustWindowRectEx(&outer, kWindowStyle, FALSE, WS_EX_DLGMODALFRAME);
    // The last argument hands the form to WindowProc, which needs it from WM_NCCREATE on.
    FHandle = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, Widen(kSetupTitle).c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                              nullptr, nullptr, instance, this);
    if (FHandle == nullptr)
        throw Exception("Okno nelze vytvořit");
    FFont = CreateSetupFont(FDpi);
    for (const TSetupControlLayout& row : kSetupLayout) {
        const TSetupWindowKind& kind = KindOf(row.kind);
        // A combo box's height at creation includes its dropped list; the layout's own height
        // would leave the list no room.
        const int height = row.kind == TSetupControlKind::ComboBox ? kDroppedListHeight : row.place.height;
        const HWND control = CreateWindowExW(
            kind.exStyle, kind.className, Widen(row.caption).c_str(), kind.style, scaled(row.place.left),
            scaled(row.place.top), scaled(row.place.width), scaled(height), FHandle,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(row.id))), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        if (row.kind == TSetupControlKind::Report)
            SetWindowSubclass(control, ReportKeys, 1, 0);
        FControls.push_back(control);
    }
    // "Uložit" is the default button: Enter saves.
    SendMessageW(Control(TSetupControlId::btnSave), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    // The client area the layout needs, from the frame the system draws.
    RECT window;
    RECT client;
    GetWindowRect(FHandle, &window);
    GetClientRect(FHandle, &client);
    // Outer size minus client size is the frame, as a client rectangle starts at 0, 0. An outer
    // width of 406 with a client width of 400 means 6 pixels of frame, added to the scaled layout
    // width.
    SetWindowPos(FHandle, nullptr, 0, 0, window.right - window.left - client.right + scaled(kSetupClientWidth),
                 window.bottom - window.top - client.bottom + scaled(kSetupClientHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns true only if the presenter closed the window as saved. The window is just hidden at the
// end; the destructor destroys it.
bool TSetupForm::RunModal(int showCommand)
{
    ShowWindow(FHandle, showCommand);
    SetForegroundWindow(FHandle);
    SetFocus(Control(TSetupControlId::cbPort));
    MSG message;
    while (!FDone) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // 0 is WM_QUIT and -1 a failure; both count as Cancel. The quit message has been taken
        // from the queue here, so it is posted again with its exit code for the loop outside,
        // which would otherwise go on waiting.
        if (got <= 0) {
            FPresenter->btnCancelClick();
            PostQuitMessage(got == 0 ? static_cast<int>(message.wParam) : 0);
            break;
        }
        // Handles Tab, Enter and Escape as in a dialog. A message it took is already dispatched
        // and must not be dispatched twice.
        if (IsDialogMessageW(FHandle, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    ShowWindow(FHandle, SW_HIDE);
    return FSaved;
}

LRESULT CALLBACK TSetupForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = static_cast<TSetupForm*>(FormOfWindow(window, message, lParam));
    if (form != nullptr && message == WM_NCCREATE)
        form->FHandle = window; // messages come before CreateWindowExW returns
    // Covers the messages sent while the controls are built, and those during teardown: reset()
    // clears the pointer before it deletes the presenter.
    if (form == nullptr || form->FPresenter == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return Guarded(form->FDialogs, [&] { return form->HandleMessage(message, wParam, lParam); });
}

LRESULT TSetupForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case kWakeUpMessage:
        FPresenter->CheckProgress();
        return 0;
    case WM_CLOSE:
        // Not passed on to DefWindowProcW, which would destroy the window while the form still
        // uses its handle.
        FPresenter->btnCancelClick();
        return 0;
    // IsDialogMessageW asks this to learn which button Enter presses; a window that is not of the
    // dialog class has to answer for itself.
    case DM_GETDEFID:
        return MAKELRESULT(ControlId(TSetupControlId::btnSave), DC_HASDEFID);
    default:
        return DefWindowProcW(FHandle, message, wParam, lParam);
    }
}

void TSetupForm::Command(int id, int notification)
{
    // Escape comes as IDCANCEL from the dialog keys.
    if (id == IDCANCEL || (id == ControlId(TSetupControlId::btnCancel) && notification == BN_CLICKED)) {
        FPresenter->btnCancelClick();
        return;
    }
    if (id == ControlId(TSetupControlId::cbPort) && notification == CBN_SELCHANGE)
        FPresenter->PortChanged();
    // BN_CLICKED is 0 and CBN_SELCHANGE is 1, so a port change ends here too.
    if (notification != BN_CLICKED)
        return;
    if (id == ControlId(TSetupControlId::btnCheck))
        FPresenter->btnCheckClick();
    else if (id == ControlId(TSetupControlId::btnSave))
        FPresenter->btnSaveClick();
}

// Emptying the list also drops its selection. The style has no CBS_SORT, so an item's index is its
// place in captions.
void TSetupForm::SetPortItems(const std::vector<std::string>& captions)
{
    const HWND list = Control(TSetupControlId::cbPort);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& caption : captions)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(caption).c_str()));
}

void TSetupForm::SetChipItems(const std::vector<std::string>& captions)
{
    const HWND list = Control(TSetupControlId::cbChip);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& caption : captions)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(caption).c_str()));
}

void TSetupForm::SetChipIndex(int index)
{
    SendMessageW(Control(TSetupControlId::cbChip), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// -1 (CB_ERR) when nothing is selected.
int TSetupForm::ChipIndex()
{
    return static_cast<int>(SendMessageW(Control(TSetupControlId::cbChip), CB_GETCURSEL, 0, 0));
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so a choice made here does not come back as PortChanged. An
// index of -1 clears the selection.
void TSetupForm::SetPortIndex(int index)
{
    SendMessageW(Control(TSetupControlId::cbPort), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TSetupForm::PortIndex()
{
    return static_cast<int>(SendMessageW(Control(TSetupControlId::cbPort), CB_GETCURSEL, 0, 0));
}

void TSetupForm::SetFieldText(TSetupControlId field, const std::string& text)
{
    SetWindowTextW(Control(field), ReportText(text).c_str());
}

std::string TSetupForm::FieldText(TSetupControlId field)
{
    return Narrow(WindowText(Control(field)));
}

void TSetupForm::SetChecked(TSetupControlId checkBox, bool checked)
{
    SendMessageW(Control(checkBox), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TSetupForm::Checked(TSetupControlId checkBox)
{
    return SendMessageW(Control(checkBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TSetupForm::EnableControl(TSetupControlId control, bool enabled)
{
    EnableWindow(Control(control), enabled ? TRUE : FALSE);
}

// Puts the caret behind the last character and replaces the empty selection there, which works in
// a read-only edit too. The break goes before a line, not after it: "A" and then "B" give
// "A\r\nB", with no empty line at the end.
void TSetupForm::AppendReport(const std::string& line)
{
    const HWND report = Control(TSetupControlId::mmReport);
    const int length = GetWindowTextLengthW(report);
    const std::wstring added = (length > 0 ? L"\r\n" : L"") + ReportText(line);
    SendMessageW(report, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    SendMessageW(report, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void TSetupForm::ShowBusy(bool busy)
{
    const HWND bar = Control(TSetupControlId::ProgressBar);
    SendMessageW(bar, PBM_SETMARQUEE, busy ? TRUE : FALSE, 0);
    // SW_SHOWNA shows the bar without activating it, so the focus stays where it is.
    ShowWindow(bar, busy ? SW_SHOWNA : SW_HIDE);
}

void TSetupForm::ShowError(const std::string& text)
{
    FDialogs.Message(FHandle, text, TMessageIcon::Error);
}

// Posting returns at once, so the check's thread can call this without waiting for the window;
// CheckProgress then runs on the window's own thread.
void TSetupForm::WakeUp()
{
    PostMessageW(FHandle, kWakeUpMessage, 0, 0);
}

// Sets the result and the flag only. RunModal leaves its loop once the current message is handled,
// so the caller, often a presenter method, can still return into a living form.
void TSetupForm::CloseWindow(bool saved)
{
    FSaved = saved;
    FDone = true;
}

bool RunSetupForm(TSettingsStore& settings, IClock& clock, IDialogs& dialogs)
{
    TSetupForm form(settings, ProgramSetupEnvironment(clock), dialogs);
    return form.RunModal();
}

// The steps capture locals by reference and serve only during the StartMainWindow call. Each build
// copies start, so it can be repeated with the same values. If a build throws, form is not
// assigned, and the result is null when none succeeded.
std::unique_ptr<TMainForm> StartMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                         IDialogs& dialogs, const TWindowStart& start,
                                         const std::function<bool()>& runSettings, HINSTANCE instance)
{
    std::unique_ptr<TMainForm> form;
    TStartUpSteps steps;
    steps.build = [&](const TKitFactory& factory) {
        form = std::make_unique<TMainForm>(factory, settings, dialogs, start, instance);
    };
    steps.offerSettings = [&](const std::string& message) { return dialogs.StartUpFailureBox(message); };
    steps.runSettings = runSettings;
    steps.showError = [&](std::exception_ptr error) { ShowExceptionBox(dialogs, error); };
    StartMainWindow(kitFactory, steps);
    return form;
}

} // namespace kavro::win32
