// kavro-cli entry: the user's settings, the system clock, stdout and stderr.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/exception.h"
#include "core/messages.h"
#include "link/timing.h"
#include "settings/settings_store.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const auto settings = kavro::OpenUserSettings();
        kavro::TSystemClock clock;
        kavro::TCliEnvironment env{*settings, clock, std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
        return kavro::RunCli(args, env);
    } catch (const kavro::Exception& e) {
        std::cerr << kavro::WithFullStop(e.Message()) << "\n";
        return kavro::kExitPort;
    }
}
