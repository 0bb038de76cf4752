#include "app/win32/dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <array>
#include <vector>

#include "app/win32/text.h"
#include "presenter/window_texts.h"

namespace kavro::win32 {

namespace {

// Room for a long path (the \\?\ form allows 32767 characters).
constexpr DWORD kPathCapacity = 32768;

} // namespace

const wchar_t* ApplicationTitle()
{
    static const std::wstring title = Widen(kWindowTitle);
    return title.c_str();
}

std::wstring OpenDialogFilter()
{
    // The system's form: "description (pattern; pattern)" NUL "pattern;
    // pattern" NUL, the first one selected when the dialog opens.
    std::wstring filter;
    for (const TFileFilter& entry : kOpenFileFilters) {
        std::string patterns;
        for (const std::string_view pattern : entry.patterns)
            if (!pattern.empty())
                patterns += (patterns.empty() ? "" : "; ") + std::string(pattern);
        filter += Widen(std::string(entry.description) + " (" + patterns + ")");
        filter += L'\0';
        filter += Widen(patterns);
        filter += L'\0';
    }
    filter += L'\0';
    return filter;
}

void TWinDialogs::Message(HWND owner, const std::string& text, TMessageIcon icon)
{
    const UINT shown = icon == TMessageIcon::Information ? MB_ICONINFORMATION : MB_ICONERROR;
    MessageBoxW(owner, Widen(text).c_str(), ApplicationTitle(), MB_OK | shown);
}

void TWinDialogs::ErrorBox(const std::string& text)
{
    MessageBoxW(nullptr, Widen(text).c_str(), ApplicationTitle(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::optional<std::string> TWinDialogs::OpenFileName(HWND owner)
{
    const std::wstring filter = OpenDialogFilter();
    std::vector<wchar_t> file(kPathCapacity, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = kPathCapacity;
    const std::wstring defaultExtension = Widen(kOpenDefaultExtension);
    dialog.lpstrDefExt = defaultExtension.c_str();
    // A name that does not exist is accepted; loading it then fails.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    return Narrow(file.data());
}

namespace {

enum class TBoxIcon : unsigned char { Question, Error };

// A box with two buttons named by the program (the system's yes/no box
// would name them in the system's language): the task dialog, which comes
// with the common controls the manifest asks for; without it a yes/no box
// asks the same with the first button's name as its question. True for the
// first button.
bool TwoButtonBox(HWND owner, const std::string& text, const char* first, const char* second, TBoxIcon icon)
{
    using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    const auto taskDialog = reinterpret_cast<TTaskDialogIndirect>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    const std::wstring message = Widen(text);
    const std::wstring yes = Widen(first);
    const std::wstring no = Widen(second);
    if (taskDialog != nullptr) {
        const TASKDIALOG_BUTTON buttons[] = {{IDYES, yes.c_str()}, {IDNO, no.c_str()}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        config.pszWindowTitle = ApplicationTitle();
        config.pszMainIcon = icon == TBoxIcon::Error ? TD_ERROR_ICON : TD_INFORMATION_ICON;
        config.pszContent = message.c_str();
        config.cButtons = 2;
        config.pButtons = buttons;
        config.nDefaultButton = IDYES;
        int pressed = IDNO;
        if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr)))
            return pressed == IDYES;
    }
    const std::wstring asked = icon == TBoxIcon::Error ? message + L"\n\n" + yes + L"?" : message;
    const UINT style = MB_YESNO | (icon == TBoxIcon::Error ? MB_ICONERROR : MB_ICONQUESTION) |
                       (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL);
    return MessageBoxW(owner, asked.c_str(), ApplicationTitle(), style) == IDYES;
}

} // namespace

bool TWinDialogs::Question(HWND owner, const std::string& text)
{
    return TwoButtonBox(owner, text, kYesButton, kNoButton, TBoxIcon::Question);
}

bool TWinDialogs::StartUpFailureBox(const std::string& text)
{
    return TwoButtonBox(nullptr, text, kChangeSettingsButton, kQuitButton, TBoxIcon::Error);
}

} // namespace kavro::win32
