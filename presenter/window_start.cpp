/*
 * Turns the command line into a start mode and a path, from a raw tail or from split arguments.
 * Both ways try --open, then --settings, and take whatever is left as the path of an unattended
 * run. An empty path gives the plain start, so neither --open alone nor an empty line names a
 * file.
 */
#include "presenter/window_start.h"

#include <string_view>
#include <utility>

#include "core/command_line.h"
#include "core/exit_codes.h"

namespace kavro {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The switch at the start of the tail, followed by a blank or the end;
// npos when the tail does not begin with it.
std::string::size_type AfterSwitch(const std::string& tail, std::string_view name)
{
    if (tail.compare(0, name.size(), name) != 0)
        return std::string::npos;
    // Without this "--openings.bin" would be taken for the switch; it stays a bare path.
    if (tail.size() > name.size() && !IsBlank(tail[name.size()]))
        return std::string::npos;
    std::string::size_type i = name.size();
    while (i < tail.size() && IsBlank(tail[i]))
        ++i;
    return i;
}

TWindowStart OpenOf(std::string path)
{
    if (path.empty())
        return {};
    return {TStartMode::Open, std::move(path)};
}

} // namespace

int StartFailureExitCode(const TWindowStart& start)
{
    return start.mode == TStartMode::Unattended ? kExitPort : kExitOk;
}

TWindowStart UnattendedRun(std::string path)
{
    if (path.empty())
        return {};
    return {TStartMode::Unattended, std::move(path)};
}

TWindowStart WindowStartFromTail(const std::string& tail)
{
    if (const auto at = AfterSwitch(tail, kOpenSwitch); at != std::string::npos)
        return OpenOf(StripOuterQuotes(tail.substr(at)));
    // Only blanks may follow: the tail "--settings a.bin" is the path of an unattended run.
    if (const auto at = AfterSwitch(tail, kSettingsSwitch); at != std::string::npos && at == tail.size())
        return {TStartMode::Settings, {}};
    return UnattendedRun(StripOuterQuotes(tail));
}

TWindowStart WindowStartFromArguments(const std::vector<std::string>& arguments)
{
    const auto joined = [&arguments](std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < arguments.size(); ++i) {
            // Compared with from, not 0: the arguments "--open", "a", "b.bin" give "a b.bin"
            // without a leading space.
            if (i > from)
                text += ' ';
            text += arguments[i];
        }
        return StripOuterQuotes(text);
    };
    if (!arguments.empty() && arguments[0] == kOpenSwitch)
        return OpenOf(joined(1));
    if (arguments.size() == 1 && arguments[0] == kSettingsSwitch)
        return {TStartMode::Settings, {}};
    return UnattendedRun(joined(0));
}

} // namespace kavro
