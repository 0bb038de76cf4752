// kavro-cli entry: the user's settings, the system clock, stdout and stderr,
// the signals that interrupt a run, and on Windows the console's code page.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_main.h"
#ifdef _WIN32
#include "cli/win32/console_buffer.h"
#endif
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/interrupt_signals.h"
#include "core/messages.h"
#include "link/timing.h"
#include "settings/settings_store.h"

namespace {

// The one flag the signal handlers raise: a handler has no other way to
// reach the run than a static object.
kavro::TInterruptFlag gInterrupt;

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

#ifdef _WIN32
// The console's output code page as the user had it: kavro-cli shows its
// UTF-8 messages in code page 65001 and gives the console back as it was
// on every way out, the console's own closing included. 0: no console, or
// not switched.
std::atomic<UINT> gUserCodePage{0};
// Set when main is about to return: a closing console waits for it.
HANDLE gRunEnded = nullptr;

// A closing console ends the run as a hang-up does (exit 129).
constexpr int kConsoleClosedSignal = 1;
// The system ends the process 5 s after a closing console's notice; the
// run stops before its next instruction well within that.
constexpr DWORD kConsoleClosingWaitMs = 4000;

void RestoreCodePage()
{
    const UINT codePage = gUserCodePage.exchange(0);
    if (codePage != 0)
        SetConsoleOutputCP(codePage);
}

void SwitchToUtf8()
{
    const UINT codePage = GetConsoleOutputCP();
    if (codePage == 0 || codePage == CP_UTF8)
        return;
    gUserCodePage.store(codePage);
    SetConsoleOutputCP(CP_UTF8);
}

// Ctrl+C and Ctrl+Break stop the run between two instructions; the run then
// ends as after SIGINT. A closing console (or the user's log-off) stops it
// the same way; the system ends the process when this handler returns, so
// the handler waits for the run to release the kit, and gives the console
// its code page back first.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        gInterrupt.Raise(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        gInterrupt.Raise(kConsoleClosedSignal);
        RestoreCodePage();
        if (gRunEnded != nullptr)
            WaitForSingleObject(gRunEnded, kConsoleClosingWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

void InstallInterruptHandlers()
{
    gRunEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A parent that ignored Ctrl+C passes that on; kavro-cli stops on it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}
#else
extern "C" void OnInterruptSignal(int signalNumber)
{
    gInterrupt.Raise(signalNumber);
}

// INT, TERM and HUP stop the run between two instructions, so that the reset
// line is released and the port's exclusive use and lock are given up. A
// write past the file size limit fails as on a full disk (EFBIG) instead of
// ending the program: the run reports it and keeps its files whole.
void InstallInterruptHandlers()
{
    kavro::InstallInterruptSignals(OnInterruptSignal);
    signal(SIGXFSZ, SIG_IGN);
}

// Standard input, output and error that the caller closed are opened on the
// null device before any file is: a file opened later never becomes one of
// them, so console lines never land in it.
void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
#endif

// The arguments after the program's name, in UTF-8. On Windows they are
// taken from the UTF-16 command line: argv holds them in the ANSI code
// page, which cannot spell every file name.
std::vector<std::string> Arguments(int argc, char** argv)
{
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) {
            const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string arg(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), length, nullptr, nullptr);
            arg.resize(arg.size() - 1); // the terminating NUL
            args.push_back(std::move(arg));
        }
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

// The console's code page is restored on every way out of main.
class TConsoleRestorer {
public:
    TConsoleRestorer() = default;
    TConsoleRestorer(const TConsoleRestorer&) = delete;
    TConsoleRestorer& operator=(const TConsoleRestorer&) = delete;
    ~TConsoleRestorer() { Restore(); }
    void Restore()
    {
#ifdef _WIN32
        RestoreCodePage();
        if (gRunEnded != nullptr)
            SetEvent(gRunEnded);
#endif
    }
};

int Run(const std::vector<std::string>& args)
{
    try {
        const auto settings = kavro::OpenUserSettings();
        kavro::TSystemClock clock;
        kavro::TCliEnvironment env{*settings, clock, std::cout, std::cerr, StderrIsTerminal()};
        env.interrupt = &gInterrupt;
        return kavro::RunCli(args, env);
    } catch (const kavro::Exception& e) {
        std::cerr << kavro::WithFullStop(e.Message()) << "\n";
        return kavro::kExitPort;
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    OpenClosedStandardStreams();
#endif
    const std::vector<std::string> args = Arguments(argc, argv);
    // The handlers first: a Ctrl+C never ends the program between the
    // switch of the code page and its restorer.
    InstallInterruptHandlers();
    TConsoleRestorer restorer;
#ifdef _WIN32
    // The messages are UTF-8; let the console show them as such.
    SwitchToUtf8();
    // Bytes read to standard output ("-") go out as they are, no line end
    // turned into CR LF.
    if (std::find(args.begin(), args.end(), "-") != args.end())
        _setmode(_fileno(stdout), _O_BINARY);
#endif
#ifdef _WIN32
    // Text to a console goes as UTF-16; bytes read to standard output stay
    // bytes.
    std::optional<kavro::win32::TConsoleBuffer> consoleOut;
    std::optional<kavro::win32::TConsoleBuffer> consoleErr;
    std::streambuf* const coutBuffer = std::cout.rdbuf();
    std::streambuf* const cerrBuffer = std::cerr.rdbuf();
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (kavro::win32::IsConsole(out) && std::find(args.begin(), args.end(), "-") == args.end())
        std::cout.rdbuf(&consoleOut.emplace(kavro::win32::ConsoleSink(out)));
    if (kavro::win32::IsConsole(err))
        std::cerr.rdbuf(&consoleErr.emplace(kavro::win32::ConsoleSink(err)));
    struct TBuffersBack {
        std::streambuf* out;
        std::streambuf* err;
        ~TBuffersBack()
        {
            std::cout.flush();
            std::cerr.flush();
            std::cout.rdbuf(out);
            std::cerr.rdbuf(err);
        }
    } buffersBack{coutBuffer, cerrBuffer};
#endif
    try {
        const int code = Run(args);
        std::cout.flush();
        return code;
    } catch (...) {
        // Not ours to report; the console is given back before the
        // runtime ends the program.
        restorer.Restore();
        throw;
    }
}
