// What the window's command line asks for, from a Windows command-line tail
// and from POSIX arguments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presenter/window_start.h"

namespace kavro {

// GoogleTest finds this by the namespace of its argument, so it has to stay in kavro beside
// TWindowStart and outside the unnamed namespace.
void PrintTo(const TWindowStart& start, std::ostream* out)
{
    *out << "mode " << static_cast<int>(start.mode) << " path \"" << start.path << '"';
}

namespace {

struct TTailCase {
    const char* tail;
    TWindowStart start;
};

TEST(WindowStart, FromTheCommandLineTail)
{
    // Quotes come off only when one pair encloses the whole path: "a" "b" also begins and ends
    // with a quote but stays as it is. A switch must be followed by white space or the end of the
    // tail, and "--open" without a path gives the default start.
    const TTailCase cases[] = {
        {"", {}},
        {"blink.hex", UnattendedRun("blink.hex")},
        {"C:\\Data\\blink me.hex", UnattendedRun("C:\\Data\\blink me.hex")},
        {"\"C:\\Data\\blink me.hex\"", UnattendedRun("C:\\Data\\blink me.hex")},
        {"\"a\" \"b\"", UnattendedRun("\"a\" \"b\"")},
        {"--open \"C:\\Data\\blink me.hex\"", {TStartMode::Open, "C:\\Data\\blink me.hex"}},
        {"--open   C:\\Data\\blink me.hex", {TStartMode::Open, "C:\\Data\\blink me.hex"}},
        {"--open\tblink.hex", {TStartMode::Open, "blink.hex"}},
        {"--open", {}},
        {"--settings", {TStartMode::Settings, {}}},
        {"--settings  ", {TStartMode::Settings, {}}},
        // Not a switch: a file whose name begins with one.
        {"--opener.hex", UnattendedRun("--opener.hex")},
        {"--settings.hex", UnattendedRun("--settings.hex")},
    };
    for (const TTailCase& c : cases)
        EXPECT_EQ(WindowStartFromTail(c.tail), c.start) << c.tail;
}

struct TArgumentsCase {
    std::vector<std::string> arguments;
    TWindowStart start;
};

TEST(WindowStart, FromTheArguments)
{
    // Arguments are joined with single spaces before the quotes are looked at, so a path split at
    // its space becomes whole again and an empty last argument leaves a trailing space. A switch
    // must be an argument by itself: "--open x.hex" in one piece is a file name, and so is
    // "--settings" followed by anything.
    const TArgumentsCase cases[] = {
        {{}, {}},
        {{"blink.hex"}, UnattendedRun("blink.hex")},
        {{"/home/op/my", "program.hex"}, UnattendedRun("/home/op/my program.hex")},
        {{"a.hex", ""}, UnattendedRun("a.hex ")},
        {{"\"/home/op/my program.hex\""}, UnattendedRun("/home/op/my program.hex")},
        {{"\"/home/op/my", "program.hex\""}, UnattendedRun("/home/op/my program.hex")},
        {{"\"a.hex"}, UnattendedRun("\"a.hex")},
        {{"\"\""}, {}},
        {{"\"a\"", "\"b\""}, UnattendedRun("\"a\" \"b\"")},
        {{"--open", "/home/op/my program.hex"}, {TStartMode::Open, "/home/op/my program.hex"}},
        {{"--open", "/home/op/my", "program.hex"}, {TStartMode::Open, "/home/op/my program.hex"}},
        {{"--open"}, {}},
        {{"--settings"}, {TStartMode::Settings, {}}},
        {{"--settings", "x.hex"}, UnattendedRun("--settings x.hex")},
        {{"--open x.hex"}, UnattendedRun("--open x.hex")},
    };
    for (const TArgumentsCase& c : cases)
        EXPECT_EQ(WindowStartFromArguments(c.arguments), c.start) << ::testing::PrintToString(c.arguments);
}

} // namespace
} // namespace kavro
