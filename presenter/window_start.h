#pragma once
// What the window's command line asks for:
//   kavro FILE             the unattended run: FILE is programmed, the window closes
//   kavro --open FILE      the window starts with FILE loaded, nothing programmed
//   kavro --settings       the settings window
// A bare path is the whole command-line tail (one pair of quotes around it
// removed), so a path with spaces needs no quotes. After "--open" the rest
// of the line is the path in the same way.

#include <string>
#include <vector>

namespace kavro {

enum class TStartMode : unsigned char {
    Plain,      // nothing named: the empty window
    Unattended, // program path and close
    Open,       // load path and wait for the operator
    Settings,   // open the settings window
};

struct TWindowStart {
    TStartMode mode = TStartMode::Plain;
    std::string path;

    bool operator==(const TWindowStart&) const = default;
};

inline constexpr char kOpenSwitch[] = "--open";
inline constexpr char kSettingsSwitch[] = "--settings";

// What the program ends with when its main window could not be started
// (the port, the kit or the settings): kExitPort after the unattended run's
// start, as kavro-cli ends; kExitOk for every other start.
int StartFailureExitCode(const TWindowStart& start);

// The unattended run of path; the plain start when path is empty.
TWindowStart UnattendedRun(std::string path);

// From the raw command-line tail after the program's name (Windows).
TWindowStart WindowStartFromTail(const std::string& tail);
// From the program's arguments without its name (POSIX): they are joined
// by single spaces, except that a first argument "--open" or "--settings"
// is the switch whatever follows it.
TWindowStart WindowStartFromArguments(const std::vector<std::string>& arguments);

} // namespace kavro
