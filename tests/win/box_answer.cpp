// kavro_win_box_answer BUTTON PROGRAM [ARG...]: runs PROGRAM, answers each
// message box it shows by pressing BUTTON (IDCANCEL is 2), prints the box's
// text on a line of its own and ends with PROGRAM's exit code. For the
// installer test (scripts/installer-test.sh): what setup tells the user.
// An argument "_?=FOLDER" (the NSIS uninstaller's run in place) is passed
// unquoted, as the last.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/win32/text.h"
#include "tests/win/window_test.h"

namespace {

// A bound against a hang, not a measure of speed.
constexpr DWORD kProgramTimeoutMs = 120'000;

std::wstring Quoted(const std::wstring& arg)
{
    if (arg.rfind(L"_?=", 0) == 0 || (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos))
        return arg;
    return L"\"" + arg + L"\"";
}

} // namespace

int main()
{
    using namespace kavro::win32;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: kavro_win_box_answer BUTTON PROGRAM [ARG...]\n");
        return 125;
    }
    const int button = std::wcstol(argv[1], nullptr, 10);
    std::wstring command = Quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        command += L" " + Quoted(argv[i]);
    LocalFree(argv);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        std::fprintf(stderr, "kavro_win_box_answer: cannot start the program (%lu)\n", GetLastError());
        return 125;
    }
    CloseHandle(started.hThread);
    DWORD code = STILL_ACTIVE;
    {
        // Only message boxes (their text is the static control 0xFFFF): a
        // wizard page is left alone.
        const test::TBoxAnswerer answerer(started.dwProcessId, 0, [button](HWND box) {
            if (GetDlgItem(box, 0xFFFF) == nullptr)
                return;
            std::printf("%s\n", test::BoxText(box).c_str());
            std::fflush(stdout);
            test::PressBoxButton(box, button);
        });
        if (WaitForSingleObject(started.hProcess, kProgramTimeoutMs) != WAIT_OBJECT_0)
            TerminateProcess(started.hProcess, 124);
        WaitForSingleObject(started.hProcess, INFINITE);
    }
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}
