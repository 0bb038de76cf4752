#pragma once
// kavro-cli: the headless front. RunCli takes its settings, clock and output
// streams from the caller, so tests run it in process on the simulated kit.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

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
    // Where doctor reads the Linux device tree.
    std::string sysfsRoot = "/sys";
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWriteError = 1;  // "Chyba zápisu"
inline constexpr int kExitUsage = 2;       // bad usage, or a file that cannot be loaded or saved
inline constexpr int kExitPort = 3;        // the port or the settings
// An interrupted run ends with SignalExitCode (core/interrupt.h). A standard
// output that cannot be written ends the run as the pipe's own signal would
// have: 141.
inline constexpr int kExitOutput = 141;

// args are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& env);

} // namespace kavro
