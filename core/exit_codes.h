#pragma once
// The exit codes both programs end with, so that a script or a production
// jig reads a run's outcome the same from kavro-cli and from the window.

namespace kavro {

inline constexpr int kExitOk = 0;          // "Zápis O.K." (or "Verifikace neprovedena")
inline constexpr int kExitWriteError = 1;  // "Chyba zápisu", or no chip answering
inline constexpr int kExitUsage = 2;       // bad usage, or a file that cannot be loaded or saved
inline constexpr int kExitPort = 3;        // the port, the kit or the settings
// An interrupted run ends with SignalExitCode (core/interrupt.h). A standard
// output that cannot be written ends the run as the pipe's own signal would
// have: 141.
inline constexpr int kExitOutput = 141;

} // namespace kavro
