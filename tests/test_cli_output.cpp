// What every kavro-cli command shares: a standard output that cannot be
// written ends it with 141, and a HEX file that cannot be loaded is told
// with its line and reason, whichever command loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "tests/support/cli_fixture.h"

namespace kavro {
namespace {

using testing_support::CliCommands;

// The reader of the output is gone (`kavro-cli ... | head -0`): the first
// line that cannot be written ends the command, and that is said once.
TEST_F(CliCommands, ClosedOutputEndsEveryCommandThatTellsSomething)
{
    const std::string data = FScratch.Write("data.bin", std::vector<std::uint8_t>{0x01, 0x02, 0x03});
    const std::vector<std::vector<std::string>> cases{
        {"--device", "sim:AT89S52", "identify"},
        {"--device", "sim:AT89S52", "write", FHex},
        {"--device", "sim:AT89S52", "verify", FHex},
        {"--device", "sim:AT89S52", "blank"},
        {"--device", "sim:AT89S52", "read", FScratch.Path("flash.bin")},
        {"--device", "sim:AT89S52", "lock", "2"},
        {"--device", "sim:AT89S8253", "eeprom-read", FScratch.Path("eeprom.hex")},
        {"--device", "sim:AT89S8253", "eeprom-write", data},
        {"--device", "sim:AT89S52", "--count", "1", "produce", FHex},
        {"--device", "sim:AT89S52", "doctor"},
        {"--help"},
        {"--version"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        FOut.setstate(std::ios::badbit);
        EXPECT_EQ(Run(args), kExitOutput);
        FOut.clear();
        EXPECT_EQ(FErr.str(), "Standardní výstup nelze zapsat.\n");
    }
}

TEST_F(CliCommands, EveryCommandThatLoadsAFileTellsTheHexErrorsLine)
{
    const std::string bad = FScratch.Write("bad.hex", ":0400000012345678E8\r\n:02010000ABCD86\r\n");
    for (const char* command : {"write", "verify", "eeprom-write", "produce"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Run({"--device", "sim:AT89S8253", command, bad}), kExitUsage);
        std::istringstream err(FErr.str());
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 2u) << FErr.str();
        EXPECT_EQ(lines[1].rfind("Řádek 2: ", 0), 0u) << lines[1];
        EXPECT_EQ(FOut.str(), "");
    }
}

} // namespace
} // namespace kavro
