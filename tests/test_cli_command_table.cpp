// kavro-cli's table of commands and options against what the user reads:
// --help, the manual page and the bash completion.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "cli/cli_main.h"
#include "cli/command_table.h"
#include "core/clock.h"
#include "settings/settings_store.h"

namespace kavro {
namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How the manual page spells a word: every '-' as "\-".
std::string ManText(std::string_view word)
{
    std::string escaped;
    for (const char c : word)
        escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

std::string Help()
{
    TMemorySettings settings;
    TVirtualClock clock;
    std::ostringstream out;
    std::ostringstream err;
    TCliEnvironment env{settings, clock, out, err, false};
    EXPECT_EQ(RunCli({"--help"}, env), 0);
    return out.str();
}

// --help, the man page and the bash completion name every command of the
// table and every option.
TEST(CliCommandTable, HelpManPageAndCompletionKnowEveryCommandAndOption)
{
    const std::string help = Help();
    const std::string man = ReadText(std::string(KAVRO_SOURCE_DIR) + "/docs/kavro-cli.1");
    const std::string completion = ReadText(std::string(KAVRO_SOURCE_DIR) + "/docs/kavro-cli.bash");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    for (const TCommandRow& row : CommandTable()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_NE(help.find("\n  " + std::string(row.usage) + " "), std::string::npos) << help;
        const std::string inMan = ManText(row.name);
        EXPECT_TRUE(man.find(".B " + inMan + "\n") != std::string::npos ||
                    man.find(".BI " + inMan + " ") != std::string::npos);
        EXPECT_TRUE(std::regex_search(completion, std::regex("commands=\"([a-z-]+ )*" + std::string(row.name) + "[ \"]")));
    }
    for (const TOptionRow& row : OptionTable()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_NE(help.find(std::string(row.name)), std::string::npos);
        EXPECT_NE(man.find(ManText(row.name)), std::string::npos);
        EXPECT_NE(completion.find(std::string(row.name)), std::string::npos);
    }
}

// Every row is found by its name, runs a function of its own, and each
// command-only option belongs to some command.
TEST(CliCommandTable, RowsAreDistinctAndEveryScopedOptionHasACommand)
{
    for (const TCommandRow& row : CommandTable()) {
        EXPECT_EQ(FindCommand(row.name), &row) << row.name;
        for (const TCommandRow& other : CommandTable())
            EXPECT_TRUE(&other == &row || other.run != row.run) << row.name << " " << other.name;
    }
    for (const TOptionRow& option : OptionTable()) {
        if (option.scope == kEveryCommand)
            continue;
        bool taken = false;
        for (const TCommandRow& row : CommandTable())
            taken = taken || (row.options & option.scope) != 0;
        EXPECT_TRUE(taken) << option.name;
    }
}

// The columns of --help line up in characters, whatever bytes the UTF-8 of
// the left column takes.
TEST(CliCommandTable, HelpColumnsCountCharacters)
{
    EXPECT_EQ(UsageEntry("lock REŽIM", "x", 22), "  lock REŽIM" + std::string(12, ' ') + "x\n");
    EXPECT_EQ(UsageEntry("a", "one\ntwo", 4), "  a   one\n      two\n");
    EXPECT_EQ(UsageEntry("long left column", "x", 4), "  long left column\n      x\n");
}

} // namespace
} // namespace kavro
