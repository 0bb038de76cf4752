#pragma once
// kavro-cli: the headless front. RunCli takes its settings, clock and output
// streams from the caller, so tests run it in process on the simulated kit.

#include <iosfwd>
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
    // Where doctor reads the Linux device tree.
    std::string sysfsRoot = "/sys";
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWriteError = 1;  // "Chyba zápisu"
inline constexpr int kExitUsage = 2;       // bad usage, or a file that cannot be loaded or saved
inline constexpr int kExitPort = 3;        // the port or the settings

// args are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& env);

} // namespace kavro
