// kavro-cli entry: the user's settings, the system clock, stdout and stderr,
// and the signals that interrupt a run.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_main.h"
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
// Ctrl+C and Ctrl+Break stop the run between two instructions; the run then
// ends as after SIGINT.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        gInterrupt.Raise(SIGINT);
        return TRUE;
    }
    return FALSE;
}

void InstallInterruptHandlers()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}
#else
extern "C" void OnInterruptSignal(int signalNumber)
{
    gInterrupt.Raise(signalNumber);
}

// INT, TERM and HUP stop the run between two instructions, so that the reset
// line is released and the port's exclusive use and lock are given up.
void InstallInterruptHandlers()
{
    kavro::InstallInterruptSignals(OnInterruptSignal);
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

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = Arguments(argc, argv);
#ifdef _WIN32
    // The messages are UTF-8; let the console show them as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    InstallInterruptHandlers();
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
