#pragma once
// What the window's command line asks for (presenter/window_start.h).

#include "presenter/window_start.h"

namespace kavro {

// For this process: WindowStartFromArguments of argv[1..] on POSIX; on
// Windows WindowStartFromTail of the command line after the program's name.
TWindowStart WindowStart(int argc, char** argv);

} // namespace kavro
