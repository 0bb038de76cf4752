// The files kavro-cli writes: complete or not at all, and under the names
// given, Czech letters included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "cli/cli_main.h"
#include "core/clock.h"
#include "settings/settings_store.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/hex_writer.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing_support::IntelHexText;
using testing_support::TScratchDir;

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The names in a folder, as UTF-8.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(Utf8(entry.path().filename()));
    return names;
}

// RunCli on simulated kits with virtual clocks, in a scratch folder.
using OutputFiles = testing_support::CliCommands;

// Every kind of file kavro-cli makes, in a folder named with Czech letters:
// read's BIN and HEX, the EEPROM's copy, the production log and its serial
// state (the state written through a temporary file renamed into place).
// Each is found under exactly its name, and nothing else is left there.
TEST_F(OutputFiles, CzechNamesArriveAsGiven)
{
    const fs::path folder = FScratch.Dir() / PathOf("Jiří");
    fs::create_directories(folder);
    const std::string hex = Utf8(folder / PathOf("program.hex"));
    {
        std::ofstream file(PathOf(hex), std::ios::binary);
        file << IntelHexText(0, {0x12, 0x34, 0x56});
    }
    const auto at = [&](const char* name) { return Utf8(folder / PathOf(name)); };

    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", at("záloha.bin"), "--size", "16"}), kExitOk) << FErr.str();
    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", at("záloha.hex"), "--size", "16"}), kExitOk) << FErr.str();
    EXPECT_EQ(Run({"--device", "sim:AT89S8253", "eeprom-read", at("paměť.bin")}), kExitOk) << FErr.str();
    EXPECT_EQ(Run({"--device", "sim:AT89S52,swap=6,absent=3", "--count", "1", "--serial", "0x200:2:7", "--log",
                   at("výroba.csv"), "produce", hex}),
              kExitOk)
        << FErr.str();

    EXPECT_EQ(Names(folder), (std::set<std::string>{"program.hex", "záloha.bin", "záloha.hex", "paměť.bin",
                                                    "výroba.csv", "výroba.csv.serial"}));
    EXPECT_EQ(Contents(folder / PathOf("záloha.bin")), std::string(16, '\xFF'));
    EXPECT_EQ(Contents(folder / PathOf("výroba.csv.serial")), "kavro-serial 1\nformat 0x0200:2:7:1:be\nnext 8\n");
    EXPECT_NE(Contents(folder / PathOf("výroba.csv")).find(",7,ok,"), std::string::npos);
    // Read over an existing file replaces it.
    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", at("záloha.bin"), "--size", "4"}), kExitOk) << FErr.str();
    EXPECT_EQ(Contents(folder / PathOf("záloha.bin")), std::string(4, '\xFF'));
}

#ifndef _WIN32
// A full disk while read saves (a file size limit makes every write past it
// fail): the earlier file keeps its bytes, a new file is not left behind
// half written, and no temporary file remains.
TEST(OutputFilesProgram, FailedSaveKeepsTheEarlierFile)
{
    TScratchDir scratch("kavro-output-full");
    const std::string earlier(300, 'e');
    scratch.Write("earlier.bin", earlier);
    for (const char* name : {"earlier.bin", "new.bin"}) {
        SCOPED_TRACE(name);
        // One 512-byte block, and a read of twice that.
        const std::string command = "trap '' XFSZ; ulimit -f 1; exec " + std::string(KAVRO_CLI_PATH) +
                                    " --device sim:AT89S51 --delay 1 read " + scratch.Path(name) + " --size 1024 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), kExitUsage) << output;
        EXPECT_EQ(output, "Soubor " + scratch.Path(name) + " nelze zapsat.\n");
    }
    EXPECT_EQ(Names(scratch.Dir()), std::set<std::string>{"earlier.bin"});
    EXPECT_EQ(Contents(scratch.Dir() / "earlier.bin"), earlier);
}
#endif

} // namespace
} // namespace kavro
