/*
 * Implements the window's dialogs on the Win32 message box, file dialog and task dialog. Texts
 * come in as UTF-8 and are widened just before each call, and a chosen path is narrowed on the way
 * back. Each call blocks until the user has answered.
 */
#include "app/win32/dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <array>
#include <vector>

#include "app/win32/text.h"
#include "presenter/start_up.h"

namespace kavro::win32 {

namespace {

struct TFilter {
    const char* description;
    const char* pattern;
};

// The first filter is selected when the dialog opens.
constexpr std::array<TFilter, 3> kFilters{{
    {"Programovací soubory (*.BIN; *.HEX)", "*.BIN; *.HEX"},
    {"Binární soubory (*.BIN)", "*.BIN"},
    {"IntelHEX soubory (*.HEX)", "*.HEX"},
}};

// Room for a long path (the \\?\ form allows 32767 characters).
constexpr DWORD kPathCapacity = 32768;

} // namespace

// The first entry gives its description, a NUL, "*.BIN; *.HEX" and a NUL; after three such pairs
// the last NUL ends the list. The NULs are appended as single characters because an appended
// string literal would stop at its first NUL and add nothing.
std::wstring OpenDialogFilter()
{
    std::wstring filter;
    for (const TFilter& entry : kFilters) {
        filter += Widen(entry.description);
        filter += L'\0';
        filter += Widen(entry.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    return filter;
}

void TWinDialogs::Message(HWND owner, const std::string& text, TMessageIcon icon)
{
    const UINT shown = icon == TMessageIcon::Information ? MB_ICONINFORMATION : MB_ICONERROR;
    MessageBoxW(owner, Widen(text).c_str(), kApplicationTitle, MB_OK | shown);
}

void TWinDialogs::ErrorBox(const std::string& text)
{
    MessageBoxW(nullptr, Widen(text).c_str(), kApplicationTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::optional<std::string> TWinDialogs::OpenFileName(HWND owner)
{
    const std::wstring filter = OpenDialogFilter();
    // Filled with NULs, so the dialog opens with no name proposed; the same buffer receives the
    // chosen path.
    std::vector<wchar_t> file(kPathCapacity, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    // The index counts from 1, so this is the first entry of kFilters.
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrDefExt = kOpenDialogDefaultExtension;
    // A name that does not exist is accepted; loading it then fails.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    // The call also returns FALSE when the dialog itself fails, which the caller sees as a cancel.
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    return Narrow(file.data());
}

bool TWinDialogs::StartUpFailureBox(const std::string& text)
{
    // The task dialog names its buttons; it comes with the common controls
    // the manifest asks for. Without it a yes/no box asks the same.
    using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    // Looked up at run time, so the program does not import the function and still starts where
    // comctl32.dll does not export it.
    const auto taskDialog = reinterpret_cast<TTaskDialogIndirect>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    const std::wstring message = Widen(text);
    const std::wstring change = Widen(kChangeSettingsButton);
    const std::wstring quit = Widen(kQuitButton);
    if (taskDialog != nullptr) {
        const TASKDIALOG_BUTTON buttons[] = {{IDYES, change.c_str()}, {IDNO, quit.c_str()}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        // Lets Escape and the close button dismiss the box; they report IDCANCEL, which is not
        // IDYES and so counts as quitting.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        config.pszWindowTitle = kApplicationTitle;
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszContent = message.c_str();
        config.cButtons = 2;
        config.pButtons = buttons;
        config.nDefaultButton = IDYES;
        int pressed = IDNO;
        if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr)))
            return pressed == IDYES;
    }
    // Reached also when the task dialog exists but fails. Yes and No cannot be renamed here, so
    // the first button's caption becomes a question under the message.
    const std::wstring asked = message + L"\n\n" + change + L"?";
    return MessageBoxW(nullptr, asked.c_str(), kApplicationTitle, MB_YESNO | MB_ICONERROR | MB_TASKMODAL) == IDYES;
}

} // namespace kavro::win32
