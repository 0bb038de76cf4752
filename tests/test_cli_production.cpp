// kavro-cli's lock, verify, blank, read to HEX, EEPROM and produce commands
// in process, on simulated kits with virtual clocks.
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
#include "tests/support/hex_writer.h"
#include "tests/support/raising_clock.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

using testing_support::IntelHexText;
using testing_support::TRaisingClock;
using testing_support::TScratchDir;

// The simulator's chip exchange as a production bench sees it on an AT89S52:
// the chip leaves at the release after its verification (the start-up's two
// releases and the run's four), and the socket is empty for three rises of
// RST, so that a fresh chip is in at the start of an identification.
const std::string kSwap = ",swap=6,absent=3";
const std::string kSwapAfterLock = ",swap=8,absent=3";

class CliCommands : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args)
    {
        FOut.str("");
        FErr.str("");
        TVirtualClock clock;
        TCliEnvironment env{FSettings, clock, FOut, FErr, false, FInterrupt};
        env.newClock = [] { return std::make_unique<TVirtualClock>(); };
        args.insert(args.begin(), {"--delay", "1"});
        return RunCli(args, env);
    }
    std::string Flash(const std::string& chip, const std::string& more = "") const
    {
        return "sim:" + chip + ",flash=" + FScratch.Path("flash.bin") + more;
    }
    std::vector<std::string> OutLines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(FOut.str());
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }

    TScratchDir FScratch{"kavro-cli-commands"};
    TMemorySettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
    const TInterruptFlag* FInterrupt = nullptr;
    // 0x12 0x34 0x56 at 0, 0xAB at 0x100.
    std::string FHex = FScratch.Write("p.hex", IntelHexText(0, {0x12, 0x34, 0x56}, "\r\n", false) +
                                                   IntelHexText(0x100, {0xAB}));
};

TEST_F(CliCommands, LockSetsAndIdentifyTellsTheMode)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S52,lock=2", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S52\nZámek: 2\n");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "lock", "3"}), 0);
    EXPECT_EQ(FOut.str(), "Zámek: 3\n");
    EXPECT_EQ(FErr.str(), "");
    EXPECT_EQ(Run({"--device", "sim:AT89S8253", "lock", "4"}), 0);
    EXPECT_EQ(FOut.str(), "Zámek: 4\n");
    EXPECT_EQ(FErr.str(), "Upozornění: zámek procesoru AT89S8253 se zapisuje a čte podle nepotvrzených údajů\n");
    for (const char* mode : {"3", "4"}) {
        EXPECT_EQ(Run({"--device", std::string("sim:AT89S51,lock=") + mode, "identify"}), 0);
        EXPECT_EQ(FOut.str(), "Procesor: 0xFFFFFF\nProcesor je zřejmě uzamčen\n");
    }
    EXPECT_EQ(Run({"--device", "sim:none", "identify"}), 1);
    EXPECT_EQ(FOut.str(), "Procesor: 0xFFFFFF\n") << "an empty socket is not a locked chip";

    EXPECT_EQ(Run({"--device", "sim:none", "lock", "2"}), 1);
    EXPECT_EQ(FErr.str(), WithFullStop(kNoChipMessage) + "\n");
    for (const char* bad : {"1", "5", "x"}) {
        EXPECT_EQ(Run({"--device", "sim:AT89S52", "lock", bad}), 2) << bad;
        EXPECT_EQ(FErr.str().rfind("Neplatný režim zámku: ", 0), 0u) << FErr.str();
    }
}

TEST_F(CliCommands, WriteLocksOnlyAVerifiedChip)
{
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "--lock", "2", "write", FHex}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K.", "Zámek: 2"}));

    EXPECT_EQ(Run({"--device", "sim:none", "--lock", "2", "write", FHex}), 1);
    EXPECT_EQ(FErr.str(), WithFullStop(kNoChipMessage) + "\n");
    EXPECT_EQ(FOut.str().find("Zámek"), std::string::npos);

    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--lock", "2", "--no-verify", "write", FHex}), 2);
    EXPECT_EQ(FErr.str().rfind("Volba --lock potřebuje verifikaci", 0), 0u);
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--lock", "2", "erase"}), 2);
}

// The chip's lock hid its signature; the erase clears the lock, and the
// write that follows must use the chip's real sampling phase.
TEST_F(CliCommands, WriteToALockedChipSucceeds)
{
    for (const char* chip : {"AT89S51", "AT89S52", "AT89LS52", "AT89S8253"}) {
        EXPECT_EQ(Run({"--device", Flash(chip, ",lock=4"), "write", FHex}), 0) << chip;
        EXPECT_EQ(OutLines().back(), "Zápis O.K.") << chip;
        const auto flash = FScratch.Read("flash.bin");
        ASSERT_GT(flash.size(), 0x100u);
        EXPECT_EQ(flash[2], 0x56);
        EXPECT_EQ(flash[0x100], 0xAB);
    }
}

TEST_F(CliCommands, VerifyComparesOnlyAndNamesTheFirstDifference)
{
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "write", FHex}), 0);
    const auto before = FScratch.Read("flash.bin");
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", FHex}), 0);
    EXPECT_EQ(OutLines().back(), "Obsah souhlasí se souborem");

    const std::string other = FScratch.Write("o.hex", IntelHexText(0x100, {0xAC}));
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", other}), 1);
    EXPECT_EQ(OutLines().back(), "Obsah se liší na adrese 0x0100: soubor 0xAC, procesor 0xAB");
    EXPECT_EQ(FScratch.Read("flash.bin"), before) << "nothing erased or written";

    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", FScratch.Path("missing.hex")}), 2);
    EXPECT_EQ(Run({"--device", "/nonexistent/tty", "verify", FHex}), 3);
}

TEST_F(CliCommands, BlankTellsTheFirstProgrammedAddress)
{
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank"}), 0);
    EXPECT_EQ(OutLines().back(), "Paměť Flash je prázdná");
    const std::string late = FScratch.Write("late.hex", IntelHexText(0x1FFF, {0x00}));
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "--no-verify", "write", late}), 0);
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank"}), 1);
    EXPECT_EQ(OutLines().back(), "Paměť Flash není prázdná: první naprogramovaná adresa 0x1FFF");
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank", "--size", "0x1000"}), 0) << "the part asked for only";

    // A read-protected chip reads all 0xFF: never reported blank, nor
    // compared or read as if its flash were there.
    for (const std::string command : {"blank", "verify", "read"}) {
        std::vector<std::string> args{"--device", "sim:AT89S52,lock=3", command};
        if (command != "blank")
            args.push_back(command == "verify" ? FHex : FScratch.Path("locked.bin"));
        EXPECT_EQ(Run(args), 1) << command;
        EXPECT_EQ(FErr.str(), "Procesor je zřejmě uzamčen, obsah nelze přečíst.\n") << command;
        EXPECT_EQ(FOut.str(), "") << command;
    }
    EXPECT_FALSE(std::filesystem::exists(FScratch.Path("locked.bin")));
}

TEST_F(CliCommands, ReadWritesIntelHexForAHexNameInAnyCase)
{
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "write", FHex}), 0);
    for (const char* name : {"out.hex", "OUT2.HEX", "mixed.Hex"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path(name)}), 0);
        const auto text = FScratch.Read(name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], ':');
        const std::string tail(text.end() - 13, text.end());
        EXPECT_EQ(tail, ":00000001FF\r\n");
        TMemoryStream back;
        LoadImageFile(FScratch.Path(name), back);
        // The loader cuts after the last byte that is not 0xFF.
        ASSERT_EQ(back.Size(), 0x101);
        const auto flash = FScratch.Read("flash.bin");
        EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), flash.begin()));
    }
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path("raw.bin")}), 0);
    EXPECT_EQ(FScratch.Read("raw.bin"), FScratch.Read("flash.bin"));
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path("nofolder/x.hex")}), 2);
}

TEST_F(CliCommands, EepromOnTheS8253AndAClearRefusalElsewhere)
{
    const std::string chip = "sim:AT89S8253,eeprom=" + FScratch.Path("eeprom.bin");
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(255 - i);
    const std::string bin = FScratch.Write("data.bin", data);
    EXPECT_EQ(Run({"--device", chip, "eeprom-write", bin}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K."}));
    const auto stored = FScratch.Read("eeprom.bin");
    ASSERT_EQ(stored.size(), 2048u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));

    EXPECT_EQ(Run({"--device", chip, "eeprom-read", FScratch.Path("back.HEX")}), 0);
    TMemoryStream back;
    LoadImageFile(FScratch.Path("back.HEX"), back);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.Bytes().begin()));
    EXPECT_EQ(Run({"--device", chip, "eeprom-read", FScratch.Path("back.bin")}), 0);
    EXPECT_EQ(FScratch.Read("back.bin"), stored);

    const std::string big = FScratch.Write("big.bin", std::vector<std::uint8_t>(2049, 0x11));
    EXPECT_EQ(Run({"--device", chip, "eeprom-write", big}), 2);
    EXPECT_EQ(FScratch.Read("eeprom.bin"), stored);

    for (const char* other : {"sim:AT89S52", "sim:AT89LS51"}) {
        EXPECT_EQ(Run({"--device", other, "eeprom-read", FScratch.Path("x.bin")}), 2);
        EXPECT_NE(FErr.str().find("nemá datovou paměť EEPROM"), std::string::npos) << FErr.str();
        EXPECT_EQ(Run({"--device", other, "eeprom-write", bin}), 2);
    }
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

    // Ctrl+C while the empty socket is polled: a clean end, nothing logged.
    TInterruptFlag flag;
    flag.Raise(2);
    FInterrupt = &flag;
    EXPECT_EQ(Run({"--device", "sim:none", "--log", log, "produce", FHex}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"sim:none: Čekám na procesor", "Hotovo: 0 v pořádku, 0 s chybou"}));
    const auto logged = FScratch.Read("l.csv");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "the header only";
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

// The man page and the bash completion name every command and option that
// --help lists.
TEST(CliDocs, ManPageAndCompletionKnowEveryCommandAndOption)
{
    TMemorySettings settings;
    TVirtualClock clock;
    std::ostringstream out;
    std::ostringstream err;
    TCliEnvironment env{settings, clock, out, err, false};
    ASSERT_EQ(RunCli({"--help"}, env), 0);
    const auto readText = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    const std::string man = readText(std::string(KAVRO_SOURCE_DIR) + "/docs/kavro-cli.1");
    const std::string completion = readText(std::string(KAVRO_SOURCE_DIR) + "/docs/kavro-cli.bash");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    const auto manText = [](std::string word) {
        std::string escaped;
        for (const char c : word)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return escaped;
    };
    std::istringstream help(out.str());
    bool inCommands = false;
    int commands = 0;
    int options = 0;
    for (std::string line; std::getline(help, line);) {
        if (line == "Příkazy:" || line == "Volby:") {
            inCommands = line == "Příkazy:";
            continue;
        }
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ')
            continue;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (inCommands) {
            ++commands;
            const std::string inMan = manText(word);
            EXPECT_TRUE(man.find(".B " + inMan + "\n") != std::string::npos ||
                        man.find(".BI " + inMan + " ") != std::string::npos)
                << word;
            EXPECT_TRUE(std::regex_search(completion, std::regex("commands=\"([a-z-]+ )*" + word + "[ \"]")))
                << word;
        } else {
            for (std::string option = word; !option.empty(); words >> option) {
                if (option.rfind("--", 0) != 0)
                    break;
                if (option.back() == ',')
                    option.pop_back();
                ++options;
                EXPECT_NE(man.find(manText(option)), std::string::npos) << option;
                EXPECT_NE(completion.find(option), std::string::npos) << option;
                option.clear();
            }
        }
    }
    EXPECT_EQ(commands, 12);
    EXPECT_GE(options, 12);
}

} // namespace
} // namespace kavro
