#pragma once
// kavro-cli: the headless front. RunCli takes its settings, clock and output
// streams from the caller, so tests run it in process on the simulated kit.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/exit_codes.h"

namespace kavro {

class IClock;
class TInterruptFlag;
class TSettingsStore;

struct TCliEnvironment {
    TSettingsStore& settings;
    IClock& clock;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // draw a progress bar on err
    // Raised by INT/TERM/HUP (Ctrl+C): kits opened for a command stop before
    // their next instruction. nullptr: never interrupted.
    const TInterruptFlag* interrupt = nullptr;
    // A clock for each further kit of the production line (each kit runs
    // on its own thread). Empty: the host's clock.
    std::function<std::unique_ptr<IClock>()> newClock = {};
    // Where doctor and ports read the Linux device tree, and where ports
    // finds the adapters' stable links.
    std::string sysfsRoot = "/sys";
    std::string serialByIdRoot = "/dev/serial/by-id";
};

// args are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& env);

} // namespace kavro
