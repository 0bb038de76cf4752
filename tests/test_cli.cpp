// kavro-cli in process on the simulated kit with a virtual clock, and once as
// the real program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "link/timing.h"
#include "session/programming_session.h"
#include "tests/support/interrupting_clock.h"
#include "tests/support/scratch_dir.h"
#include "settings/settings_store.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing_support::TInterruptingClock;
using testing_support::TScratchDir;

// Counts writes, so a test can tell that the settings were left alone.
class TWatchedSettings final : public TSettingsStore {
public:
    std::optional<std::string> ReadString(const std::string& section, const std::string& name) override
    {
        return FInner.ReadString(section, name);
    }
    void WriteString(const std::string& section, const std::string& name, const std::string& value) override
    {
        // Only writes that come through the interface are counted. A test that prepares settings
        // writes to FInner directly and leaves the count alone.
        ++FWrites;
        FInner.WriteString(section, name, value);
    }
    TMemorySettings FInner;
    int FWrites = 0;
};

// The settings and the scratch folder last for the whole test, while output and clock start anew
// with each run. State that has to pass from one run to the next, such as the flash, therefore
// goes through a file in the folder.
class Cli : public ::testing::Test {
protected:
    // A simulated chip whose flash lives in the test folder between runs.
    std::string Chip(const std::string& name) const { return "sim:" + name + ",flash=" + FScratch.Path("flash.bin"); }

    int Run(std::vector<std::string> args)
    {
        // Cleared first, so that a check after a run sees the text of that run only.
        FOut.str("");
        FErr.str("");
        // A new clock for each run makes FElapsed comparable between runs, which the read refusals
        // rely on.
        TVirtualClock clock;
        TCliEnvironment env{FSettings, clock, FOut, FErr, false};
        const int code = RunCli(args, env);
        FElapsed = clock.Peek();
        return code;
    }

    TScratchDir FScratch{"kavro-cli"};
    TWatchedSettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
    std::int64_t FElapsed = 0; // the last run's time on its virtual clock
};

// Two data records with a gap: 12 34 56 78 at address 0 and AB CD at 0x100. The last byte of a
// record brings its sum to zero modulo 256: the first record's bytes add up to 0x118, and 0xE8
// completes 0x200.
constexpr char kBlinkHex[] = ":0400000012345678E8\r\n:02010000ABCD85\r\n:00000001FF\r\n";

TEST_F(Cli, IdentifiesEachChip)
{
    for (const std::string chip : {"AT89S51", "AT89LS52", "AT89S8253"}) {
        EXPECT_EQ(Run({"--device", "sim:" + chip, "--delay", "1", "identify"}), kExitOk);
        EXPECT_EQ(FOut.str(), "Procesor: " + chip + "\nZámek: 1\n");
    }
}

// A kit setting that is no number is told once on stderr with the default
// used instead, unless the command line gives the value; the command runs.
TEST_F(Cli, SettingThatIsNoNumberIsToldOnceWithItsDefault)
{
    struct TCase {
        std::vector<std::string> args;
        std::string err;
    };
    const TCase cases[] = {
        {{"--device", "sim:AT89S52", "identify"},
         "Nastavení Prodleva=abc není číslo, platí výchozí 1000.\n"
         "Nastavení Rychle=ano není číslo, platí výchozí 0.\n"},
        {{"--device", "sim:AT89S52", "--delay", "1", "--fast", "identify"}, ""},
    };
    FSettings.WriteString("SETUP", "Prodleva", "abc");
    FSettings.WriteString("SETUP", "Rychle", "ano");
    FSettings.WriteString("SETUP", "Port", "abc");
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), kExitOk) << FErr.str();
        EXPECT_EQ(FErr.str(), c.err);
    }
}

// A clock that raises SIGINT once its time passes a moment, and tells when
// the run noticed: the time of its last read.
class TSignalAtClock final : public IClock {
public:
    TSignalAtClock(TInterruptFlag& flag, std::int64_t atMs) : FFlag(flag), FAt(atMs * FClock.Frequency() / 1000) {}
    std::int64_t Frequency() override { return FClock.Frequency(); }
    std::int64_t Counter() override
    {
        const std::int64_t now = FClock.Counter();
        if (now >= FAt && !FFlag.Raised())
            FFlag.Raise(SIGINT);
        return now;
    }
    void SleepMs(std::uint32_t ms) override { FClock.SleepMs(ms); }
    void SleepUntil(std::int64_t count) override { FClock.SleepUntil(count); }
    std::int64_t MsAfterTheSignal() { return (FClock.Peek() - FAt) * 1000 / FClock.Frequency(); }

private:
    TVirtualClock FClock;
    TInterruptFlag& FFlag;
    std::int64_t FAt;
};

// At a bit phase of 100 ms an instruction takes seconds; Ctrl+C in the
// middle of one still ends the run within about one phase.
TEST_F(Cli, SlowPhaseStopsSoonAfterTheInterrupt)
{
    TInterruptFlag flag;
    TSignalAtClock clock(flag, 5000);
    TCliEnvironment env{FSettings, clock, FOut, FErr, false, &flag};
    EXPECT_EQ(RunCli({"--device", "sim:AT89S52", "--delay", "100000", "identify"}, env), SignalExitCode(SIGINT));
    EXPECT_LE(clock.MsAfterTheSignal(), 150) << FErr.str();
}

// Nothing answers (data in stuck at 1 or at 0): identify names what it read
// and every command that works on the chip refuses, before sending anything.
TEST_F(Cli, NoChipIsRefusedByEveryChipCommand)
{
    // The file itself is valid, so a refused write can only come from the chip that does not
    // answer.
    const std::string hex = FScratch.Write("zeros.hex", ":0400000000000000FC\r\n:00000001FF\r\n");
    const std::string noChip = WithFullStop(kNoChipMessage) + "\n";
    for (const auto& [kit, name] : {std::pair{"sim:none", "0xFFFFFF"}, std::pair{"sim:none0", "0x000000"}}) {
        // Only identify has something to print before it fails. The variants with --no-verify and
        // --size are here because neither option may lead around the check for a chip.
        const std::vector<std::pair<std::vector<std::string>, std::string>> commands{
            {{"identify"}, std::string("Procesor: ") + name + "\n"},
            {{"write", hex}, ""},
            {{"--no-verify", "write", hex}, ""},
            {{"erase"}, ""},
            {{"read", FScratch.Path("out.bin")}, ""},
            {{"read", FScratch.Path("out.bin"), "--size", "16"}, ""},
        };
        for (const auto& [command, out] : commands) {
            std::vector<std::string> args{"--device", kit, "--delay", "1"};
            args.insert(args.end(), command.begin(), command.end());
            EXPECT_EQ(Run(args), kExitWriteError) << ::testing::PrintToString(args);
            EXPECT_EQ(FOut.str(), out) << ::testing::PrintToString(args);
            EXPECT_EQ(FErr.str(), noChip) << ::testing::PrintToString(args);
        }
    }
    // Every refused read above was given this path, so one check at the end covers them all: a
    // refusal must not leave even an empty file.
    EXPECT_FALSE(fs::exists(FScratch.Path("out.bin")));
}

TEST_F(Cli, WriteVerifiesAndReportsEachStep)
{
    const std::string hex = FScratch.Write("a.hex", kBlinkHex);
    EXPECT_EQ(Run({"--device", Chip("AT89S52"), "--delay", "1", "write", hex}), kExitOk);
    EXPECT_EQ(FOut.str(), "Probíhá zápis\nProbíhá verifikace\nZápis O.K.\n");
    EXPECT_EQ(FErr.str(), "");
    const auto flash = FScratch.Read("flash.bin");
    // Fatal, because the lines below index into the flash up to 0x101.
    ASSERT_EQ(flash.size(), 8192u);
    // Bytes 4 and 5 lie in the gap between the two records and must stay erased at 0xFF.
    EXPECT_EQ(std::vector(flash.begin(), flash.begin() + 6), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF}));
    EXPECT_EQ(flash[0x100], 0xAB);
    EXPECT_EQ(flash[0x101], 0xCD);

    // Without the verification the closing line must not claim success; it says that the
    // verification was not done.
    EXPECT_EQ(Run({"--device", Chip("AT89S52"), "--delay", "1", "--no-verify", "write", hex}), kExitOk);
    EXPECT_EQ(FOut.str(), "Probíhá zápis\nVerifikace neprovedena\n");

    // The device and delay given as options hold for one run and must not be stored as settings.
    EXPECT_EQ(FSettings.FWrites, 0);
}

// On a terminal the progress line tells the time taken and, once it can,
// the time left over the write and its verify; the run ends with its whole
// time. Standard output keeps its status lines.
TEST_F(Cli, ProgressOnATerminalTellsTheTime)
{
    const std::string bin = FScratch.Write("p.bin", std::string(64, '\x5A'));
    FOut.str("");
    FErr.str("");
    TVirtualClock clock;
    TCliEnvironment env{FSettings, clock, FOut, FErr, true};
    EXPECT_EQ(RunCli({"--device", Chip("AT89S52"), "--delay", "200", "write", bin}, env), kExitOk);

    EXPECT_EQ(FOut.str(), "Probíhá zápis\nProbíhá verifikace\nZápis O.K.\n");
    const std::string err = FErr.str();
    EXPECT_NE(err.find("] 50 %  0:"), std::string::npos) << err;
    EXPECT_NE(err.find(", zbývá 0:"), std::string::npos) << err;
    // The whole run's time, once, at the end.
    const std::size_t done = err.find("hotovo za ");
    ASSERT_NE(done, std::string::npos) << err;
    EXPECT_EQ(err.find("hotovo za ", done + 1), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_NE(err.find(" s\n", done), std::string::npos) << err.substr(done);
}

TEST_F(Cli, ReadAndEraseWorkOnTheWholeFlash)
{
    const std::string hex = FScratch.Write("a.hex", kBlinkHex);
    ASSERT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "--no-verify", "write", hex}), kExitOk);
    ASSERT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "read", FScratch.Path("out.bin")}), kExitOk);
    // Without --size the read covers the whole chip, so its output equals the simulator's flash
    // file byte for byte.
    EXPECT_EQ(FScratch.Read("out.bin"), FScratch.Read("flash.bin"));
    EXPECT_EQ(FScratch.Read("out.bin").size(), 4096u);

    // A size given by the user counts from address 0: three bytes are the start of the first
    // record.
    ASSERT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "read", FScratch.Path("part.bin"), "--size", "3"}), kExitOk);
    EXPECT_EQ(FScratch.Read("part.bin"), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));

    ASSERT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "erase"}), kExitOk);
    const auto erased = FScratch.Read("flash.bin");
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));

    EXPECT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "reset"}), kExitOk);
}

// read refuses what it could not finish before it reads a byte: a file it
// cannot write, or a size the chip's address bits cannot reach (the chip
// would read its flash again from 0). Each refusal takes no longer than a
// bare identification.
TEST_F(Cli, ReadRefusesBeforeReadingTheChip)
{
    // The time of a bare identification is the yardstick: the size limit depends on which chip is
    // there, so a refusal may cost that much, but reading flash would cost more.
    ASSERT_EQ(Run({"--device", "sim:AT89S51", "--delay", "1", "identify"}), kExitOk);
    const std::int64_t identification = FElapsed;
    struct TCase {
        std::string path;
        std::string size;
        std::string error;
    };
    // The folder is never created, so no file can be opened for writing under this path.
    const std::string missingDir = FScratch.Path("no such folder/out.bin");
    const std::vector<TCase> cases{
        {missingDir, "", "Soubor " + missingDir + " nelze zapsat.\n"},
        {missingDir, "16", "Soubor " + missingDir + " nelze zapsat.\n"},
        {FScratch.Path("big.bin"), "4097",
         "Velikost 4097 B je větší než paměť Flash procesoru AT89S51 o velikosti 4096 B.\n"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args{"--device", "sim:AT89S51", "--delay", "1", "read", c.path};
        // An empty size stands for a command without the option, not for an option with an empty
        // value.
        if (!c.size.empty()) {
            args.push_back("--size");
            args.push_back(c.size);
        }
        EXPECT_EQ(Run(args), kExitUsage) << ::testing::PrintToString(args);
        EXPECT_EQ(FErr.str(), c.error);
        EXPECT_EQ(FOut.str(), "");
        EXPECT_LE(FElapsed, identification) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(FScratch.Path("big.bin")));
    // The whole flash is still allowed.
    EXPECT_EQ(Run({"--device", "sim:AT89S51", "--delay", "1", "read", FScratch.Path("all.bin"), "--size", "4096"}),
              kExitOk);
    EXPECT_EQ(FScratch.Read("all.bin").size(), 4096u);
}

// Ctrl+C in the middle of read: exit 130 with the interrupt's message; an
// earlier file keeps its bytes and no new file is left behind.
TEST_F(Cli, InterruptedReadLeavesTheFilesAsTheyWere)
{
    const auto run = [this](const std::vector<std::string>& args, std::uint64_t raiseAtSleep, std::uint64_t* sleeps) {
        FOut.str("");
        FErr.str("");
        TInterruptFlag flag;
        TInterruptingClock clock(flag, raiseAtSleep);
        TCliEnvironment env{FSettings, clock, FOut, FErr, false};
        env.interrupt = &flag;
        const int code = RunCli(args, env);
        if (sleeps != nullptr)
            *sleeps = clock.Sleeps();
        return code;
    };
    // The sleeps of the start-up alone: a read refused before the chip is read.
    std::uint64_t startUpSleeps = 0;
    ASSERT_EQ(run({"--device", "sim:AT89S52", "--delay", "1", "read", FScratch.Path("no such folder/x.bin")}, 0,
                  &startUpSleeps),
              kExitUsage);

    const std::string earlier = FScratch.Write("earlier.bin", std::string("earlier"));
    for (const std::string& path : {earlier, FScratch.Path("new.bin")}) {
        EXPECT_EQ(run({"--device", "sim:AT89S52", "--delay", "1", "read", path}, startUpSleeps + 1, nullptr),
                  SignalExitCode(SIGINT))
            << path;
        // A read writes nothing to the chip: it is said to be unchanged.
        EXPECT_EQ(FErr.str(), WithFullStop(kInterruptedUnchangedMessage) + "\n");
        EXPECT_EQ(FOut.str(), "");
    }
    EXPECT_EQ(FScratch.Read("earlier.bin"), (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_FALSE(fs::exists(FScratch.Path("new.bin")));
    // Not interrupted, the read replaces the earlier file.
    EXPECT_EQ(run({"--device", "sim:AT89S52", "--delay", "1", "read", earlier, "--size", "4"}, 0, nullptr), kExitOk);
    EXPECT_EQ(FScratch.Read("earlier.bin"), std::vector<std::uint8_t>(4, 0xFF));
}

// "--" ends the options: a file whose name begins with "-" can be written.
TEST_F(Cli, DoubleDashEndsTheOptions)
{
    FScratch.Write("-name.hex", kBlinkHex);
    const fs::path previous = fs::current_path();
    // The name has to reach the command line beginning with its dash, which a full path would
    // hide, so the test works from inside the folder.
    fs::current_path(FScratch.Dir());
    const int written = Run({"--device", Chip("AT89S52"), "--delay", "1", "--no-verify", "write", "--", "-name.hex"});
    const std::string out = FOut.str();
    // Here the options end before the command, so --no-verify is taken as the command's name and
    // refused as unknown.
    const int beforeCommand = Run({"--device", Chip("AT89S52"), "--delay", "1", "--", "--no-verify", "identify"});
    const std::string error = FErr.str();
    // Results are collected first and checked only after the working folder is back, since it
    // belongs to the whole process and other tests use it too.
    fs::current_path(previous);

    EXPECT_EQ(written, kExitOk);
    EXPECT_EQ(out, "Probíhá zápis\nVerifikace neprovedena\n");
    EXPECT_EQ(FScratch.Read("flash.bin")[0], 0x12);
    EXPECT_EQ(beforeCommand, kExitUsage);
    // Only the first line is compared; whatever follows it in the output is left open.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Neznámý příkaz --no-verify.");
}

TEST_F(Cli, ImageBeyondTheChipIsRefusedBeforeTheErase)
{
    const std::string hex = FScratch.Write("a.hex", kBlinkHex);
    ASSERT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "--no-verify", "write", hex}), kExitOk);
    // The chip is programmed beforehand so that an erase would show: on an empty flash, erased and
    // untouched look the same.
    const auto before = FScratch.Read("flash.bin");
    // One byte at 0x1000: an AT89S51 would put it at address 0.
    const std::string big = FScratch.Write("big.hex", ":011000001CD3\r\n:00000001FF\r\n");
    EXPECT_EQ(Run({"--device", Chip("AT89S51"), "--delay", "1", "write", big}), kExitUsage);
    // 0x1000 is 4096, one past the last address of a 4096-byte flash, so a single byte is enough
    // to be refused.
    EXPECT_EQ(FErr.str(), "Soubor se nevejde do paměti Flash procesoru AT89S51 o velikosti 4096 B.\n");
    EXPECT_EQ(FOut.str(), "");
    EXPECT_EQ(FScratch.Read("flash.bin"), before);
    // The same file fits an AT89S52.
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--delay", "1", "write", big}), kExitOk);
}

TEST_F(Cli, ExitCodesForUsageFilesAndPorts)
{
    const std::string good = FScratch.Write("a.hex", kBlinkHex);
    const std::string bad = FScratch.Write("bad.hex", ":0400000012345678E9\r\n");
    struct TCase {
        std::vector<std::string> args;
        int code;
        std::string error; // start of stderr
    };
    const std::vector<TCase> cases{
        {{}, kExitUsage, "Chybí příkaz."},
        {{"flash"}, kExitUsage, "Neznámý příkaz flash."},
        {{"write"}, kExitUsage, "Příkaz write potřebuje soubor."},
        {{"identify", "x"}, kExitUsage, "Příkaz identify nemá argument, přebývá „x“."},
        // An extra word is named, not taken for a missing file.
        {{"write", "a", "b"}, kExitUsage,
         "Příkaz write má jediný argument (soubor), přebývá „b“; cestu s mezerou dejte do uvozovek."},
        {{"lock", "3", "4"}, kExitUsage,
         "Příkaz lock má jediný argument (režim), přebývá „4“."},
        {{"--delay", "-1", "identify"}, kExitUsage, "Neplatná hodnota Prodleva: -1."},
        {{"--delay", "abc", "identify"}, kExitUsage, "Neplatné číslo u volby --delay: abc."},
        {{"--read-delay", "-1", "identify"}, kExitUsage, "Neplatná hodnota ProdlevaCteni: -1."},
        {{"--read-delay", "100001", "identify"}, kExitUsage, "Neplatná hodnota ProdlevaCteni: 100001."},
        {{"--read-delay", "x", "identify"}, kExitUsage, "Neplatné číslo u volby --read-delay: x."},
        {{"--port"}, kExitUsage, "Volba --port potřebuje hodnotu."},
        {{"--bogus", "identify"}, kExitUsage, "Neznámá volba --bogus."},
        {{"--device=", "identify"}, kExitUsage, "Volba --device potřebuje cestu k zařízení."},
        {{"--device", "", "identify"}, kExitUsage, "Volba --device potřebuje cestu k zařízení."},
        {{"--size", "4", "identify"}, kExitUsage, "Volba --size patří jen k příkazům read a blank."},
        {{"--device", Chip("AT89S52"), "write", bad}, kExitUsage, "Soubor obsahuje nekorektní data."},
        {{"--device", Chip("AT89S52"), "write", FScratch.Path("missing.hex")}, kExitUsage, "Cannot open file "},
        // Beyond the ports wine maps to a device (COM1 to COM256).
        {{"--port", "300", "write", good}, kExitPort, "Sériový port COM300 nelze otevřít: takový port v systému není."},
        {{"--device", "/nonexistent/tty", "identify"}, kExitPort, "Sériový port /nonexistent/tty nelze otevřít: takový port v systému není."},
        {{"--port", "0", "identify"}, kExitPort, "Sériový port COM0 nelze otevřít: porty se číslují od 1."},
        {{"--device", "sim:AT89S99", "identify"}, kExitPort,
         "Sériový port sim:AT89S99 nelze otevřít: simulovaný procesor AT89S99 neexistuje (jsou AT89S51, "},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Run(c.args), c.code) << ::testing::PrintToString(c.args);
        EXPECT_EQ(FErr.str().substr(0, c.error.size()), c.error) << ::testing::PrintToString(c.args);
    }
    EXPECT_FALSE(fs::exists(FScratch.Path("flash.bin"))) << "a file that cannot be loaded never opens the port";

    FSettings.FInner.WriteString("SETUP", "Prodleva", "200000");
    FSettings.FInner.WriteString("PORTS", "COM1", "sim:AT89S52");
    EXPECT_EQ(Run({"identify"}), kExitPort);
    EXPECT_EQ(FErr.str(), "Neplatná hodnota Prodleva: 200000.\n");
    FSettings.FWrites = 0;
    FSettings.FInner.WriteString("SETUP", "Prodleva", "3");
    EXPECT_EQ(Run({"identify"}), kExitOk);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S52\nZámek: 1\n");
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_EQ(Run({"--version"}), kExitOk);
    EXPECT_EQ(FOut.str(), std::string("kavro-cli ") + KAVRO_VERSION + "\n");
    EXPECT_EQ(FSettings.FWrites, 0);
}

// A usage error says its cause and where the help is, not the whole help;
// the help's exit codes name what stops a run on this system.
TEST_F(Cli, UsageErrorNamesItsCauseAndTheHelp)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "Chybí příkaz."},
        {{"flash"}, "Neznámý příkaz flash."},
        {{"--port"}, "Volba --port potřebuje hodnotu."},
        {{"--count", "2", "identify"}, "Volba --count patří jen k příkazu produce."},
    };
    for (const auto& [args, cause] : cases) {
        EXPECT_EQ(Run(args), kExitUsage) << ::testing::PrintToString(args);
        EXPECT_EQ(FErr.str(), cause + "\nNápověda: kavro-cli --help\n");
        EXPECT_EQ(FOut.str(), "");
    }

    EXPECT_EQ(Run({"--help"}), kExitOk);
    const std::string help = FOut.str();
    EXPECT_EQ(help.rfind("Použití: kavro-cli", 0), 0u);
    EXPECT_EQ(FErr.str(), "");
#ifdef _WIN32
    const std::vector<std::string> named{"130 přerušeno\nklávesami Ctrl+C nebo Ctrl+Break", "129 zavřené okno konzole"};
    const std::vector<std::string> absent{"SIGHUP", "SIGTERM", "signálem"};
#else
    const std::vector<std::string> named{"(129 SIGHUP, 130 Ctrl+C, 143 SIGTERM)"};
    const std::vector<std::string> absent{"Ctrl+Break", "konzole"};
#endif
    for (const std::string& text : named)
        EXPECT_NE(help.find(text), std::string::npos) << text;
    for (const std::string& text : absent)
        EXPECT_EQ(help.find(text), std::string::npos) << text;
}

#ifndef _WIN32
// A pseudo-terminal opens like a port but has no modem lines: kavro-cli says
// so rather than naming the idle line's 0xFFFFFF.
TEST_F(Cli, DeviceWithoutModemLinesIsNamed)
{
    if (!fs::exists("/dev/ptmx"))
        GTEST_SKIP() << "no /dev/ptmx here";
    for (const char* command : {"identify", "erase"}) {
        EXPECT_EQ(Run({"--device", "/dev/ptmx", "--delay", "1", command}), kExitPort) << command;
        EXPECT_EQ(FErr.str(), "Zařízení /dev/ptmx nemá modemové signály sériového portu nebo bylo odpojeno.\n");
        EXPECT_EQ(FOut.str(), "");
    }
}

struct TProgramResult {
    std::string output; // stdout and stderr
    int exitCode = -1;  // -1 when it did not exit normally
};

// The redirection is appended to the text, so in a command joined with && it applies to the last
// part only. If the shell cannot be started, the result keeps its empty output and -1.
TProgramResult RunShell(const std::string& command)
{
    TProgramResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[256];
    // The output is read to its end before the pipe is closed, or a program with more to say could
    // be cut off. A line longer than 255 characters arrives in pieces, which simply join up again.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A program ended by a signal has no exit code
    // and leaves -1, which equals none of the expected codes.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

TEST(CliProgram, RunsAsAProgram)
{
    // Unlike the runs above, this one goes through the program's own main and a real process, so
    // it also covers how the arguments, output and exit code pass through.
    const TProgramResult identify = RunShell(std::string(KAVRO_CLI_PATH) + " --device sim:AT89S52 --delay 1 identify");
    EXPECT_EQ(identify.output, "Procesor: AT89S52\nZámek: 1\n");
    EXPECT_EQ(identify.exitCode, kExitOk);

    EXPECT_EQ(RunShell(KAVRO_CLI_PATH).exitCode, kExitUsage);
}

#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in a nested #if because a compiler that lacks __has_feature could not
// parse it within the same condition as the defined() check.
#define KAVRO_TEST_ASAN 1
#endif
#endif

// An endless input is refused after a bounded read, well inside the limit.
TEST(CliProgram, FileLargerThanMemoryIsAnError)
{
#ifdef KAVRO_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // The limit is in KiB, about 390 MiB, and holds only for the shell started here. exec puts the
    // program in that shell's place, so the exit code read is the program's own. /dev/zero has no
    // end, so reading it whole before checking its size would run into the limit.
    const TProgramResult result = RunShell("ulimit -v 400000 && exec " + std::string(KAVRO_CLI_PATH) +
                                           " --device sim:AT89S52 write /dev/zero");
    EXPECT_EQ(result.output, "Soubor je větší než 4 MiB.\n");
    EXPECT_EQ(result.exitCode, kExitUsage);
#endif
}
#endif

} // namespace
} // namespace kavro
