// kavro-cli produce in process on simulated kits: refusals before the first
// chip, files that another run holds or that cannot be read, a standard
// output that closes, an adapter that cannot send break, and the lock
// warning of the AT89S8253.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "production/production.h"
#include "settings/settings_store.h"
#include "tests/support/hex_writer.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

using testing_support::IntelHexText;
using testing_support::TScratchDir;

// A standard output whose reader goes away after some lines (`| head -1`).
class TClosingOutput final : public std::streambuf {
public:
    explicit TClosingOutput(int lines) : FLeft(lines) {}
    std::string text;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        if (FLeft == 0)
            return traits_type::eof();
        text += static_cast<char>(c);
        if (c == '\n')
            --FLeft;
        return c;
    }

private:
    int FLeft;
};

class CliProduce : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args, std::ostream* out = nullptr)
    {
        FOut.str("");
        FErr.str("");
        TVirtualClock clock;
        TCliEnvironment env{FSettings, clock, out != nullptr ? *out : FOut, FErr, false};
        env.newClock = [] { return std::make_unique<TVirtualClock>(); };
        args.insert(args.begin(), {"--delay", "1"});
        return RunCli(args, env);
    }
    std::string FlashDevice() const { return "sim:AT89S52,flash=" + FScratch.Path("flash.bin"); }

    TScratchDir FScratch{"kavro-cli-produce"};
    TMemorySettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
    // 0x12 0x34 0x56 at 0, 0xAB at 0x100.
    std::string FHex = FScratch.Write("p.hex", IntelHexText(0, {0x12, 0x34, 0x56}, "\r\n", false) +
                                                   IntelHexText(0x100, {0xAB}));
    std::string FLog = FScratch.Path("line.csv");
};

// Each refused before the first chip is erased: the flash keeps what an
// earlier write put there.
TEST_F(CliProduce, RefusesWhatDoesNotGoTogetherBeforeTheFirstChip)
{
    ASSERT_EQ(Run({"--device", FlashDevice(), "--no-verify", "write", FHex}), 0);
    const auto flash = FScratch.Read("flash.bin");
    const std::string stateLike = FScratch.Write("old.csv", "kavro-serial 1\nnext 5\n");
    struct TCase {
        std::vector<std::string> args;
        std::string error;
    };
    std::vector<TCase> cases{
        {{"--log", FHex, "produce", FHex}, "Záznam --log " + FHex + " je soubor s programem.\n"},
        {{"--log", stateLike, "produce", FHex}, "Záznam --log " + stateLike + " je stavový soubor sériových čísel.\n"},
        {{"--serial", "0x0001:2:1", "--log", FLog, "produce", FHex},
         "Sériové číslo (adresy 0x0001 až 0x0002) by přepsalo bajty programu na adresách 0x0001 až 0x0002.\n"},
        {{"--device", "sim:AT89S51", "--serial", "0x1FF0:2:1", "--log", FLog, "produce", FHex},
         "Sériové číslo (adresy 0x1FF0 až 0x1FF1) leží mimo paměť Flash procesoru AT89S51 o velikosti 4096 B.\n"},
    };
#ifndef _WIN32
    cases.push_back({{"--log", "/dev/full", "produce", FHex}, "Soubor /dev/full nelze zapsat.\n"});
#endif
    for (const TCase& c : cases) {
        std::vector<std::string> args{"--device", FlashDevice()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), 2) << ::testing::PrintToString(args);
        EXPECT_EQ(FErr.str(), c.error);
        EXPECT_EQ(FScratch.Read("flash.bin"), flash) << "nothing erased";
    }
    EXPECT_EQ(FScratch.Read("p.hex").size(), IntelHexText(0, {0x12, 0x34, 0x56}, "\r\n", false).size() +
                                                 IntelHexText(0x100, {0xAB}).size())
        << "the image is not appended to";

    // A state left by a run with another --serial.
    ASSERT_EQ(Run({"--device", "sim:AT89S52", "--count", "1", "--serial", "0x200:4:100000", "--log", FLog, "produce",
                   FHex}),
              0)
        << FErr.str();
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--serial", "0x200:1:5", "--log", FLog, "produce", FHex}), 2);
    EXPECT_EQ(FErr.str(), "Sériové číslo 0x0200:1:5:1:be nesouhlasí se stavovým souborem " + FLog +
                              ".serial, který patří k --serial 0x0200:4:100000:1:be.\n");
}

TEST_F(CliProduce, StateThatAnotherRunHoldsOrThatCannotBeReadEndsWithThePortsCode)
{
    {
        const TProductionFiles held = OpenProductionFiles(FLog, ParseSerialFormat("0x200:2:1"), FHex);
        EXPECT_EQ(Run({"--device", "sim:AT89S52", "--serial", "0x200:2:1", "--log", FLog, "produce", FHex}), 3);
        EXPECT_EQ(FErr.str(), "Se souborem " + FLog + ".serial právě pracuje jiný běh kavro-cli produce.\n");
        EXPECT_EQ(FOut.str(), "");
    }
    const std::string other = FScratch.Path("other.csv");
    std::filesystem::create_directory(other + ".serial");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--serial", "0x200:2:1", "--log", other, "produce", FHex}), 3);
    // A folder cannot be read (POSIX) or not even opened (Windows).
    EXPECT_EQ(FErr.str().rfind("Stavový soubor nelze použít: Soubor " + other + ".serial nelze ", 0), 0u)
        << FErr.str();
}

// `kavro-cli produce ... | head -1`: the line stops as write does.
TEST_F(CliProduce, ClosedStandardOutputEndsTheLineAs141)
{
    TClosingOutput closing(1);
    std::ostream out(&closing);
    EXPECT_EQ(Run({"--device", "sim:AT89S52,swap=6,absent=3", "--count", "3", "--log", FLog, "produce", FHex}, &out),
              141);
    EXPECT_EQ(closing.text, "sim:AT89S52,swap=6,absent=3: Procesor: AT89S52\n");
    EXPECT_EQ(FErr.str(), "Standardní výstup nelze zapsat.\n");
}

// A line operation that fails is the port's fault, not a missing chip, and
// the line does not wait for ever.
TEST_F(CliProduce, AdapterThatCannotSendBreakIsAPortError)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S52,adapter=nobreak", "produce", FHex}), 3);
    const std::string err = FErr.str();
    EXPECT_NE(err.find("neprovedl operaci s linkou: break (hodiny SCK)"), std::string::npos) << err;
    EXPECT_EQ(err.find("Procesor neodpovídá"), std::string::npos) << err;
    EXPECT_EQ(FOut.str(), "Hotovo: 0 v pořádku, 0 s chybou\n") << "not waiting for a chip";
}

TEST_F(CliProduce, LockOnTheS8253WarnsAsTheLockCommandDoes)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S8253", "--count", "1", "--lock", "3", "produce", FHex}), 0) << FErr.str();
    EXPECT_EQ(FErr.str(), "Upozornění: zámek procesoru AT89S8253 se zapisuje a čte podle nepotvrzených údajů\n");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--count", "1", "--lock", "3", "produce", FHex}), 0) << FErr.str();
    EXPECT_EQ(FErr.str(), "");
}

} // namespace
} // namespace kavro
