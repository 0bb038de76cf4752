// What kavro-cli refuses and how it says so: a locked chip too small for the
// image, the data EEPROM's 0xFF bytes, interrupted commands that never
// write, locked chips, adapters whose lines fail, sizes beyond the chip and
// files that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "settings/settings_store.h"
#include "tests/support/hex_writer.h"
#include "tests/support/interrupting_clock.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

using testing_support::IntelHexText;
using testing_support::TInterruptingClock;
using testing_support::TScratchDir;

class Refusals : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args, std::uint64_t interruptAtSleep = 0)
    {
        FOut.str("");
        FErr.str("");
        TInterruptFlag flag;
        TInterruptingClock clock(flag, interruptAtSleep);
        TCliEnvironment env{FSettings, clock, FOut, FErr, false};
        env.interrupt = &flag;
        env.newClock = [] { return std::make_unique<TVirtualClock>(); };
        env.sysfsRoot = FScratch.Dir().string();
        args.insert(args.begin(), {"--delay", "1"});
        return RunCli(args, env);
    }

    TScratchDir FScratch{"kavro-refusals"};
    TMemorySettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
};

// A locked chip hides its name until the erase; an image larger than the
// chip it then turns out to be is refused before a byte is written, with or
// without verification, and the chip is left erased.
TEST_F(Refusals, LockedChipSmallerThanTheImageIsErasedAndNotWritten)
{
    std::vector<std::uint8_t> image(6000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i % 251);
    const std::string bin = FScratch.Write("big.bin", image);
    const std::string flash = FScratch.Path("flash.bin");
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verified" : "--no-verify");
        FScratch.Write("flash.bin", std::vector<std::uint8_t>(4096, 0x55));
        std::vector<std::string> args{"--device", "sim:AT89S51,lock=3,flash=" + flash, "write", bin};
        if (!verify)
            args.insert(args.begin(), "--no-verify");
        EXPECT_EQ(Run(args), kExitUsage);
        EXPECT_EQ(FOut.str(), "Probíhá zápis\n");
        EXPECT_EQ(FErr.str(), "Soubor se nevejde do paměti Flash procesoru AT89S51 o velikosti 4096 B; procesor byl "
                              "smazán, nic nebylo zapsáno.\n");
        EXPECT_EQ(FScratch.Read("flash.bin"), std::vector<std::uint8_t>(4096, 0xFF));
    }
    // An image that fits the unlocked chip is written as ever.
    image.resize(4096);
    EXPECT_EQ(Run({"--device", "sim:AT89S51,lock=3,flash=" + flash, "write", FScratch.Write("fits.bin", image)}),
              kExitOk)
        << FErr.str();
    EXPECT_EQ(FScratch.Read("flash.bin"), image);
}

// In the data EEPROM 0xFF is data: every byte a file gives is written and
// verified, trailing 0xFF bytes and an all-0xFF clear included; the bytes a
// HEX file leaves out keep what the EEPROM holds.
TEST_F(Refusals, EepromWritesEveryByteTheFileGives)
{
    struct TRun {
        std::size_t address;
        std::vector<std::uint8_t> bytes;
    };
    struct TCase {
        const char* name;
        std::string file;           // name in the scratch folder
        std::string text;           // its contents
        std::vector<TRun> expected; // the rest stays 0x00
    };
    const std::vector<std::uint8_t> ff16(16, 0xFF);
    const TCase cases[] = {
        {"trailing FF in HEX", "tail.hex", IntelHexText(0, {0x12, 0x34, 0xFF, 0xFF}), {{0, {0x12, 0x34, 0xFF, 0xFF}}}},
        {"all FF HEX", "clear.hex", IntelHexText(0, ff16), {{0, ff16}}},
        {"all FF BIN", "clear.bin", std::string(5, '\xFF'), {{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"HEX with a gap", "gap.hex", IntelHexText(0, {0xFF}, "\r\n", false) + IntelHexText(0x10, {0xFF, 0xAA}),
         {{0, {0xFF}}, {0x10, {0xFF, 0xAA}}}},
    };
    const std::string eeprom = FScratch.Path("eeprom.bin");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        FScratch.Write("eeprom.bin", std::vector<std::uint8_t>(2048, 0x00));
        const std::string path = FScratch.Write(c.file, c.text);
        EXPECT_EQ(Run({"--device", "sim:AT89S8253,eeprom=" + eeprom, "eeprom-write", path}), kExitOk) << FErr.str();
        EXPECT_EQ(FOut.str(), "Probíhá zápis\nProbíhá verifikace\nZápis O.K.\n");
        std::vector<std::uint8_t> want(2048, 0x00);
        for (const TRun& run : c.expected)
            std::copy(run.bytes.begin(), run.bytes.end(), want.begin() + static_cast<std::ptrdiff_t>(run.address));
        EXPECT_EQ(FScratch.Read("eeprom.bin"), want);
    }
    // A file that gives no byte at all is still refused.
    EXPECT_EQ(Run({"--device", "sim:AT89S8253,eeprom=" + eeprom, "eeprom-write",
                   FScratch.Write("none.hex", ":00000001FF\r\n")}),
              kExitUsage);
    EXPECT_EQ(FErr.str(), "Soubor neobsahuje žádná data k zápisu.\n");
}

// Ctrl+C stops every command; only those that write may have left the chip
// partly programmed, and only they say so.
TEST_F(Refusals, InterruptedCommandsThatNeverWriteSayTheChipIsUnchanged)
{
    const std::string hex = FScratch.Write("p.hex", IntelHexText(0, {0x12, 0x34}));
    const std::string unchanged = WithFullStop(kInterruptedUnchangedMessage) + "\n";
    const std::string partly = WithFullStop(kInterruptedMessage) + "\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--device", "sim:AT89S52", "verify", hex}, unchanged},
        {{"--device", "sim:AT89S52", "blank"}, unchanged},
        {{"--device", "sim:AT89S52", "read", FScratch.Path("out.bin")}, unchanged},
        {{"--device", "sim:AT89S8253", "eeprom-read", FScratch.Path("e.bin")}, unchanged},
        {{"--device", "sim:AT89S52", "doctor"}, unchanged},
        {{"--device", "sim:AT89S52", "write", hex}, partly},
        {{"--device", "sim:AT89S52", "erase"}, partly},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(Run(args, 1), SignalExitCode(SIGINT));
        EXPECT_EQ(FErr.str(), message);
    }
}

// A chip whose lock hides its name: lock and the EEPROM commands say it is
// locked, never that a processor "0xFFFFFF" lacks something.
TEST_F(Refusals, LockedChipIsCalledLocked)
{
    const std::string data = FScratch.Write("d.bin", std::string(4, '\x11'));
    const std::string locked = "Procesor je zřejmě uzamčen: ";
    const std::string erase = " (zámek zruší jen smazání, kavro-cli erase)\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--device", "sim:AT89S51,lock=3", "lock", "4"}, locked + "zámek nelze nastavit" + erase},
        {{"--device", "sim:AT89S8253,lock=4", "lock", "4"}, locked + "zámek nelze nastavit" + erase},
        {{"--device", "sim:AT89S8253,lock=3", "eeprom-read", FScratch.Path("e.bin")},
         locked + "datovou paměť EEPROM nelze číst ani zapsat" + erase},
        {{"--device", "sim:AT89S8253,lock=3", "eeprom-write", data},
         locked + "datovou paměť EEPROM nelze číst ani zapsat" + erase},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(Run(args), kExitWriteError);
        EXPECT_EQ(FErr.str(), message);
        EXPECT_EQ(FOut.str(), "");
    }
}

// An adapter that cannot send a break is a port fault: exit 3 naming the
// line operation, never the missing chip's advice on cable and supply.
TEST_F(Refusals, FailingLineOperationIsAPortError)
{
    const std::string hex = FScratch.Write("p.hex", IntelHexText(0, {0x12}));
    const std::string device = "sim:AT89S52,adapter=nobreak";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"identify"}, {"write", hex}, {"verify", hex}, {"erase"}, {"blank"},
          {"read", FScratch.Path("out.bin")}, {"lock", "2"}}) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args{"--device", device};
        args.insert(args.end(), command.begin(), command.end());
        EXPECT_EQ(Run(args), kExitPort);
        EXPECT_EQ(FErr.str(),
                  "Sériový port " + device + " neprovedl operaci s linkou: break zapnout (zařízení tuto operaci neumí)\n");
        EXPECT_EQ(FOut.str(), "");
    }
}

// blank refuses a size the chip's address bits cannot reach, as read does.
TEST_F(Refusals, BlankSizeBeyondTheChip)
{
    for (const char* command : {"blank", "read"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--device", "sim:AT89S51", command};
        if (std::string(command) == "read")
            args.push_back(FScratch.Path("x.bin"));
        args.insert(args.end(), {"--size", "4097"});
        EXPECT_EQ(Run(args), kExitUsage);
        EXPECT_EQ(FErr.str(), "Velikost 4097 B je větší než paměť Flash procesoru AT89S51 o velikosti 4096 B.\n");
        EXPECT_EQ(FOut.str(), "");
    }
    EXPECT_EQ(Run({"--device", "sim:AT89S51", "blank", "--size", "4096"}), kExitOk);
}

// "Cannot open file" gets a second line that says why.
TEST_F(Refusals, FileThatCannotBeOpenedIsExplained)
{
    const std::string missing = FScratch.Path("missing.hex");
    const std::string folder = FScratch.Dir().string();
    const std::vector<std::pair<std::string, std::string>> reasons{
        {missing, "Soubor neexistuje.\n"},
        {folder, "Cesta vede ke složce, ne k souboru.\n"},
    };
    for (const char* command : {"write", "verify", "eeprom-write", "produce"}) {
        for (const auto& [path, reason] : reasons) {
            SCOPED_TRACE(std::string(command) + " " + path);
            EXPECT_EQ(Run({"--device", "sim:AT89S8253", command, path}), kExitUsage);
            EXPECT_EQ(FErr.str(), "Cannot open file " + path + ".\n" + reason);
        }
    }
}

} // namespace
} // namespace kavro
