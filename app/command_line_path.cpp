#include "app/command_line_path.h"

#include "core/command_line.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavro {

std::string JoinedArgumentsPath(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += arguments[i];
    }
    return StripOuterQuotes(joined);
}

std::string CommandLinePath(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return StripOuterQuotes(CommandLineTail(GetCommandLineA()));
#else
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return JoinedArgumentsPath(arguments);
#endif
}

} // namespace kavro
