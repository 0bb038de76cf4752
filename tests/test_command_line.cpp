// The command-line path of an unattended run: the tail after the program's
// name, and the removal of the quotes the shell puts around a path.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/command_line.h"

namespace {

struct TTailCase {
    const char* commandLine;
    const char* tail;
};

void PrintTo(const TTailCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.commandLine));
}

class CommandLineTailTest : public ::testing::TestWithParam<TTailCase> {};

TEST_P(CommandLineTailTest, SkipsTheProgramName)
{
    EXPECT_EQ(kavro::CommandLineTail(GetParam().commandLine), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTailTest,
    ::testing::Values(
        TTailCase{"", ""},
        TTailCase{"kavro.exe", ""},
        TTailCase{"kavro.exe   ", ""},
        TTailCase{"kavro.exe a.hex", "a.hex"},
        TTailCase{"   \t kavro.exe \t  a.hex", "a.hex"},
        TTailCase{"kavro.exe\ta.hex", "a.hex"},
        // The rest is verbatim: inner and trailing spaces, quotes.
        TTailCase{"kavro.exe C:\\My files\\a.hex  ", "C:\\My files\\a.hex  "},
        TTailCase{"kavro.exe \"C:\\My files\\a.hex\"", "\"C:\\My files\\a.hex\""},
        TTailCase{"kavro.exe a.hex \"b\" c", "a.hex \"b\" c"},
        // A quoted name may hold spaces; the closing quote ends it.
        TTailCase{"\"C:\\Program Files\\KAVRO\\kavro.exe\" a.hex", "a.hex"},
        TTailCase{"\"C:\\Program Files\\KAVRO\\kavro.exe\"", ""},
        TTailCase{"\"C:\\Program Files\\KAVRO\\kavro.exe\"a.hex", "a.hex"},
        TTailCase{"  \"kavro.exe\"  \"C:\\x y\\a.hex\"", "\"C:\\x y\\a.hex\""},
        // A tab ends a quoted name too; an unclosed quote runs to the end.
        TTailCase{"\"C:\\Program Files\\kavro.exe\ta.hex", "a.hex"},
        TTailCase{"\"C:\\Program Files\\kavro.exe a.hex", ""},
        TTailCase{"\"\" a.hex", "a.hex"},
        // An unquoted name ends at the first blank even with quotes in it.
        TTailCase{"kav\"ro x\".exe a.hex", "x\".exe a.hex"}));

struct TQuoteCase {
    const char* path;
    const char* stripped;
};

void PrintTo(const TQuoteCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.path));
}

class StripOuterQuotesTest : public ::testing::TestWithParam<TQuoteCase> {};

TEST_P(StripOuterQuotesTest, RemovesOnePairAroundTheWholePath)
{
    EXPECT_EQ(kavro::StripOuterQuotes(GetParam().path), GetParam().stripped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StripOuterQuotesTest,
    ::testing::Values(
        TQuoteCase{"", ""},
        TQuoteCase{"a.hex", "a.hex"},
        TQuoteCase{"\"C:\\My files\\a.hex\"", "C:\\My files\\a.hex"},
        TQuoteCase{"\"\"", ""},
        TQuoteCase{"\"", "\""},
        TQuoteCase{"\"\"a.hex\"\"", "\"\"a.hex\"\""},
        TQuoteCase{"\"a.hex", "\"a.hex"},
        TQuoteCase{"a.hex\"", "a.hex\""},
        TQuoteCase{"\"a.hex\" ", "\"a.hex\" "},
        TQuoteCase{" \"a.hex\"", " \"a.hex\""},
        TQuoteCase{"\"a\" \"b\"", "\"a\" \"b\""},
        TQuoteCase{"\"/home/x/my file.hex\"", "/home/x/my file.hex"}));

} // namespace
