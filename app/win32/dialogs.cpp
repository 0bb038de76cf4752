#include "app/win32/dialogs.h"

#include <commdlg.h>

#include <array>
#include <vector>

#include "app/win32/text.h"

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
    std::vector<wchar_t> file(kPathCapacity, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrDefExt = kOpenDialogDefaultExtension;
    // A name that does not exist is accepted; loading it then fails.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    return Narrow(file.data());
}

} // namespace kavro::win32
