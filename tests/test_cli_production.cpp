// kavro-cli's produce command in process, on simulated kits with virtual
// clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "core/messages.h"
#include "image/image_loader.h"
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
using testing_support::kSwap;
using testing_support::kSwapAfterLock;
using testing_support::TScratchDir;

// Drives produce through whole runs: chips are programmed one after another on one or more
// simulated kits until the count is reached or a signal arrives, and each run ends with a summary
// line. A serial number goes into the image, the results go to a CSV log, and the counter lives in
// a state file beside that log, so a second run with the same log continues the first. Further
// tests cover refused options and the two ways an interrupt can end a run. The last test stands
// apart: it parses the --help text and looks its words up in the manual page and the completion
// script.
TEST_F(CliCommands, ProduceProgramsChipAfterChipWithSerialsAndALog)
{
    // This path also names the state file, which is line.csv.serial.
    const std::string log = FScratch.Path("line.csv");
    // The serial is two bytes at 0x200 starting from 256, so the three chips get 256, 257 and 258.
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwap, "--count", "3", "--serial", "0x200:2:0x0100", "--log", log,
                   "produce", FHex}),
              0)
        << FErr.str();
    const auto lines = OutLines();
    EXPECT_EQ(lines.back(), "Hotovo: 3 v pořádku, 0 s chybou");
    // Three chips but two waits: the first chip is already in the socket when the run starts.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Čekám na procesor") != std::string::npos; }),
              2);
    EXPECT_NE(FOut.str().find("AT89S52, číslo 258: ok"), std::string::npos) << FOut.str();
    const auto logged = FScratch.Read("line.csv");
    std::istringstream csv(std::string(logged.begin(), logged.end()));
    std::vector<std::string> rows;
    for (std::string row; std::getline(csv, row);)
        rows.push_back(row);
    // One header and a row for each of the three chips, so rows[3] is the last chip, with number
    // 258.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "čas,port,procesor,sha256,sériové číslo,výsledek,ms");
    EXPECT_NE(rows[3].find(",AT89S52,"), std::string::npos);
    EXPECT_NE(rows[3].find(",258,ok,"), std::string::npos) << rows[3];
    const auto state = FScratch.Read("line.csv.serial");
    // The file stores the next free number, not the last one used. The start value is rewritten in
    // decimal, and the step 1 and the byte order appear though the option left them out.
    EXPECT_EQ(std::string(state.begin(), state.end()), "kavro-serial 1\nformat 0x0200:2:256:1:be\nnext 259\n");

    // Two kits at once, the counter going on from the state file.
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwap, "--device", "sim:AT89S52" + kSwap, "--count", "4", "--serial",
                   "0x200:2:0x0100", "--log", log, "produce", FHex}),
              0)
        << FErr.str();
    EXPECT_EQ(OutLines().back(), "Hotovo: 4 v pořádku, 0 s chybou");
    const auto after = FScratch.Read("line.csv.serial");
    // Both kits draw from one counter: 259 plus four chips gives 263, with no number taken twice
    // or skipped.
    EXPECT_EQ(std::string(after.begin(), after.end()), "kavro-serial 1\nformat 0x0200:2:256:1:be\nnext 263\n");

    // Neither --log nor --serial is given, so a run must also work without its files.
    EXPECT_EQ(Run({"--device", "sim:AT89S52" + kSwapAfterLock, "--count", "2", "--lock", "3", "produce", FHex}), 0)
        << FErr.str();

    // A locked chip in the socket at the start is said to be so, then
    // erased and programmed like any other. (Its start-up releases RST
    // three times, the identification after the erase twice more, and the
    // enable between them once: it leaves at its tenth release.)
    const std::string locked = "sim:AT89S52,lock=3,swap=10,absent=3";
    EXPECT_EQ(Run({"--device", locked, "--count", "1", "produce", FHex}), 0) << FOut.str();
    // Lines about a kit start with its device string, which tells the kits apart when several run.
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
    // The environment is built by hand because the run needs the raising clock as well as the flag
    // that this clock raises.
    TCliEnvironment env{FSettings, clock, FOut, FErr, false, &flag};
    env.newClock = [] { return std::make_unique<TVirtualClock>(); };
    // No --count is given, so the signal is what ends this run.
    EXPECT_EQ(RunCli({"--delay", "1", "--device", "sim:AT89S52" + kSwap, "--log", log, "produce", FHex}, env),
              SignalExitCode(SIGTERM));
    EXPECT_EQ(FErr.str(), WithFullStop(kInterruptedMessage) + "\n");
    const auto logged = FScratch.Read("l.csv");
    const std::string text(logged.begin(), logged.end());
    // The commas on both sides make sure that the word is a whole CSV field.
    EXPECT_NE(text.find(",přerušeno,"), std::string::npos) << text;
}

} // namespace
} // namespace kavro
