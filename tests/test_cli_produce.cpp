// kavro-cli produce in process on simulated kits with virtual clocks: chip
// after chip with serial numbers and a log, refusals before the first chip,
// files that another run holds or that cannot be read, a standard output
// that closes, an adapter that cannot send break, the lock warning of the
// AT89S8253, and the signal between chips and during one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "core/messages.h"
#include "image/image_loader.h"
#include "production/production.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/hex_writer.h"
#include "tests/support/raising_clock.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

using testing_support::CliCommands;
using testing_support::IntelHexText;
using testing_support::TRaisingClock;
using testing_support::TScratchDir;
using testing_support::kSwap;
using testing_support::kSwapAfterLock;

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

TEST_F(CliCommands, ProduceProgramsChipAfterChipWithSerialsAndALog)
{
    const std::string log = FScratch.Path("line.csv");
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwap, "--count", "3", "--serial", "0x200:2:0x0100", "--log", log,
                   "produce", FHex}),
              0)
        << FErr.str();
    const auto lines = OutLines();
    EXPECT_EQ(lines.back(), "Hotovo: 3 v pořádku, 0 s chybou");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Čekám na procesor") != std::string::npos; }),
              2);
    EXPECT_NE(FOut.str().find("AT89S52, číslo 258: ok"), std::string::npos) << FOut.str();
    const auto logged = FScratch.Read("line.csv");
    std::istringstream csv(std::string(logged.begin(), logged.end()));
    std::vector<std::string> rows;
    for (std::string row; std::getline(csv, row);)
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "čas,port,procesor,sha256,sériové číslo,výsledek,ms");
    EXPECT_NE(rows[3].find(",AT89S52,"), std::string::npos);
    EXPECT_NE(rows[3].find(",258,ok,"), std::string::npos) << rows[3];
    const auto state = FScratch.Read("line.csv.serial");
    EXPECT_EQ(std::string(state.begin(), state.end()), "kavro-serial 1\nformat 0x0200:2:256:1:be\nnext 259\n");

    // Two kits at once, the counter going on from the state file.
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwap, "--device", "sim:AT89S52" + kSwap, "--count", "4", "--serial",
                   "0x200:2:0x0100", "--log", log, "produce", FHex}),
              0)
        << FErr.str();
    EXPECT_EQ(OutLines().back(), "Hotovo: 4 v pořádku, 0 s chybou");
    const auto after = FScratch.Read("line.csv.serial");
    EXPECT_EQ(std::string(after.begin(), after.end()), "kavro-serial 1\nformat 0x0200:2:256:1:be\nnext 263\n");

    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwapAfterLock, "--count", "2", "--lock", "3", "produce", FHex}), 0)
        << FErr.str();

    // A locked chip in the socket at the start is said to be so, then
    // erased and programmed like any other. (Its start-up releases RST
    // three times, the identification after the erase twice more, and the
    // enable between them once: it leaves at its tenth release.)
    const std::string locked = "sim:AT89S52,lock=3,swap=10,absent=3";
    EXPECT_EQ(Run({"--device", locked, "--count", "1", "produce", FHex}), 0) << FOut.str();
    EXPECT_EQ(OutLines().front(), locked + ": Procesor je zřejmě uzamčen");
    EXPECT_EQ(OutLines().back(), "Hotovo: 1 v pořádku, 0 s chybou");
}

TEST_F(CliCommands, ProduceUsageAndInterrupt)
{
    const std::string log = FScratch.Path("l.csv");
    struct TCase {
        std::vector<std::string> args;
        std::string error;
    };
    for (const TCase& c : std::vector<TCase>{
             {{"--serial", "0:2:1", "produce", FHex}, "Volba --serial potřebuje --log"},
             {{"--serial", "0:9:1", "--log", log, "produce", FHex}, "Neplatné sériové číslo 0:9:1"},
             {{"--count", "0", "produce", FHex}, "Neplatný počet: 0"},
             {{"--count", "2", "write", FHex}, "Volba --count patří jen k příkazu produce"},
             {{"--log", log, "write", FHex}, "Volba --log patří jen k příkazu produce"},
             {{"--device", "sim:AT89S52", "--device", "sim:AT89S51", "write", FHex},
              "Více voleb --port a --device patří jen k příkazu produce"},
             {{"--lock", "1", "produce", FHex}, "Neplatný režim zámku: 1"},
             {{"produce"}, "Příkaz produce potřebuje soubor"},
         }) {
        EXPECT_EQ(Run(c.args), 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(FErr.str().rfind(c.error, 0), 0u) << FErr.str();
    }
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--log", FScratch.Path("nofolder/l.csv"), "produce", FHex}), 2);
    EXPECT_EQ(Run({"--device", "/nonexistent/tty", "produce", FHex}), 3);
    const std::string big = FScratch.Write("big.hex", IntelHexText(0x1000, {0x00}));
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwap, "--device", "sim:AT89S51", "--log", log, "produce", big}), 2);
    EXPECT_EQ(FErr.str(), "Soubor se nevejde do paměti Flash procesoru AT89S51 o velikosti 4096 B.\n");

}

// A signal between two chips (the empty socket polled, the next chip
// awaited) ends the run as the signal asks, unless the chips asked for were
// done; nothing is logged for the empty socket.
TEST_F(CliCommands, ProduceStoppedBetweenChipsEndsAsTheSignalAsks)
{
    struct TCase {
        std::string device;
        std::vector<std::string> more;
        std::int64_t atMs; // when SIGINT comes; 0: before the run
        int exit;
        std::size_t logLines; // the header included
    };
    const TCase cases[] = {
        {"sim:none", {}, 0, SignalExitCode(SIGINT), 1},
        {"sim:none", {}, 2000, SignalExitCode(SIGINT), 1},
        // The chip done stays in the socket: the line waits for its removal.
        {"sim:AT89S52", {"--count", "2"}, 60000, SignalExitCode(SIGINT), 2},
        {"sim:AT89S52", {"--count", "1"}, 60000, kExitOk, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device + " at " + std::to_string(c.atMs) + " ms");
        const std::string log = FScratch.Path("between.csv");
        std::filesystem::remove(log);
        FOut.str("");
        FErr.str("");
        TInterruptFlag flag;
        if (c.atMs == 0)
            flag.Raise(SIGINT);
        TRaisingClock clock(flag, c.atMs > 0 ? c.atMs : 1'000'000'000, SIGINT);
        TCliEnvironment env{FSettings, clock, FOut, FErr, false, &flag};
        env.newClock = [] { return std::make_unique<TVirtualClock>(); };
        std::vector<std::string> args{"--delay", "1", "--device", c.device, "--log", log};
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.insert(args.end(), {"produce", FHex});
        EXPECT_EQ(RunCli(args, env), c.exit) << FErr.str();
        EXPECT_EQ(FErr.str(), c.exit == kExitOk ? "" : WithFullStop(kInterruptedUnchangedMessage) + "\n");
        const auto logged = FScratch.Read("between.csv");
        EXPECT_EQ(static_cast<std::size_t>(std::count(logged.begin(), logged.end(), '\n')), c.logLines);
    }
}

// SIGTERM while a chip is being programmed: that chip is logged as
// interrupted and the run ends as an interrupted command does (128 + 15).
TEST_F(CliCommands, ProduceInterruptedDuringAChipEndsAsTheSignalAsks)
{
    const std::string log = FScratch.Path("l.csv");
    TInterruptFlag flag;
    TRaisingClock clock(flag, 1500);
    TCliEnvironment env{FSettings, clock, FOut, FErr, false, &flag};
    env.newClock = [] { return std::make_unique<TVirtualClock>(); };
    EXPECT_EQ(RunCli({"--delay", "1", "--device", "sim:AT89S52" + kSwap, "--log", log, "produce", FHex}, env),
              SignalExitCode(SIGTERM));
    EXPECT_EQ(FErr.str(), WithFullStop(kInterruptedMessage) + "\n");
    const auto logged = FScratch.Read("l.csv");
    const std::string text(logged.begin(), logged.end());
    EXPECT_NE(text.find(",přerušeno,"), std::string::npos) << text;
}

// The state lost while the log is kept: the next run says so on stderr and
// goes on after the last number the log gives, never from START again.
TEST_F(CliCommands, ProduceRebuildsALostStateFromTheLog)
{
    const std::string log = FScratch.Path("line.csv");
    const std::vector<std::string> args{"--device", "sim:AT89S52" + kSwap, "--count", "2", "--serial", "0x200:2:100",
                                        "--log", log, "produce", FHex};
    EXPECT_EQ(Run(args), 0) << FErr.str();
    std::filesystem::remove(log + ".serial");
    EXPECT_EQ(Run(args), 0) << FErr.str();
    EXPECT_EQ(FErr.str(), "Stavový soubor " + log + ".serial chybí; čísla pokračují za posledním číslem záznamu " +
                              log + " od čísla 102.\n");
    const auto logged = FScratch.Read("line.csv");
    const std::string text(logged.begin(), logged.end());
    for (const char* number : {",100,ok,", ",101,ok,", ",102,ok,", ",103,ok,"})
        EXPECT_NE(text.find(number), std::string::npos) << number;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
}

} // namespace
} // namespace kavro
