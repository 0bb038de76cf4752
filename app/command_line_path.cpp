#include "app/command_line_path.h"

#ifdef _WIN32
#include <windows.h>

#include "core/command_line.h"
#endif

namespace kavro {

std::string StripEnclosingQuotes(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string JoinedArgumentsPath(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += arguments[i];
    }
    return StripEnclosingQuotes(joined);
}

std::string CommandLinePath(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return StripEnclosingQuotes(CommandLineTail(GetCommandLineA()));
#else
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return JoinedArgumentsPath(arguments);
#endif
}

} // namespace kavro
