// kavro-cli entry: the user's settings, the system clock, stdout and stderr.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/exception.h"
#include "core/messages.h"
#include "link/timing.h"
#include "settings/settings_store.h"

namespace {

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
    // The messages are UTF-8; let the console show them as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    try {
        const auto settings = kavro::OpenUserSettings();
        kavro::TSystemClock clock;
        kavro::TCliEnvironment env{*settings, clock, std::cout, std::cerr, StderrIsTerminal()};
        return kavro::RunCli(args, env);
    } catch (const kavro::Exception& e) {
        std::cerr << kavro::WithFullStop(e.Message()) << "\n";
        return kavro::kExitPort;
    }
}
