// The error box's full-stop rule and the command-line path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line_path.h"

namespace kavro::test {
namespace {

TEST(FullStopMessage, AddsAStopAfterCharactersThatSortAfterIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Sériový port COM1 nelze otevřít", "Sériový port COM1 nelze otevřít."},
        {"Chyba 5", "Chyba 5."},
        {"cesta/", "cesta/."},   // "/" is the first character after "."
        {"Hotovo.", "Hotovo."},
        {"Pozor!", "Pozor!"},
        {"a-", "a-"},
        {"Invalid data type for 'Port'", "Invalid data type for 'Port'"},
        {"(x)", "(x)"},
        {"Kdo?", "Kdo?."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(FullStopMessage(QString::fromUtf8(message)).toStdString(), shown) << message;
}

struct TPathCase {
    std::vector<std::string> arguments;
    std::string path;
};

TEST(CommandLinePath, JoinsArgumentsAndDropsOnePairOfQuotes)
{
    const TPathCase cases[] = {
        {{}, ""},
        {{"blink.hex"}, "blink.hex"},
        {{"/home/op/my", "program.hex"}, "/home/op/my program.hex"},
        {{"a.hex", ""}, "a.hex "},
        {{"\"/home/op/my program.hex\""}, "/home/op/my program.hex"},
        {{"\"/home/op/my", "program.hex\""}, "/home/op/my program.hex"},
        {{"\"\"a.hex\"\""}, "\"a.hex\""},
        {{"\"a.hex"}, "\"a.hex"},
        {{"a.hex\""}, "a.hex\""},
        {{"\""}, "\""},
        {{"\"\""}, ""},
    };
    for (const TPathCase& c : cases)
        EXPECT_EQ(JoinedArgumentsPath(c.arguments), c.path) << ::testing::PrintToString(c.arguments);
}

} // namespace
} // namespace kavro::test
