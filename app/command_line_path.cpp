/*
 * Gives the window's start parser the raw command line on Windows and the split arguments
 * elsewhere.
 */
#include "app/command_line_path.h"

#include <string>
#include <vector>

#include "core/command_line.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavro {

TWindowStart WindowStart(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return WindowStartFromTail(CommandLineTail(GetCommandLineA()));
#else
    std::vector<std::string> arguments;
    // Index 0 is the program's name; argc of 1 gives an empty list.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return WindowStartFromArguments(arguments);
#endif
}

} // namespace kavro
