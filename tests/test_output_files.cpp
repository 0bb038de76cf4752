// The files kavro-cli writes: complete or not at all, and under the names
// given, Czech letters included.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/messages.h"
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

// On every system: a folder or the null device at the name is refused and
// stays as it was, and a file of the user's named like a temporary one
// beside the target is left alone.
TEST_F(OutputFiles, FoldersAndTheNullDeviceAreRefusedAndUserFilesKept)
{
    const fs::path folder = FScratch.Dir();
    fs::create_directory(folder / "folder");
    std::ofstream(folder / "dump.bin.tmp") << "mine";
#ifdef _WIN32
    const std::string null = "NUL";
#else
    const std::string null = "/dev/null";
#endif
    for (const std::string& name : {Utf8(folder / "folder"), null}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", name, "--size", "4"}), kExitUsage);
        EXPECT_NE(FErr.str().find(" není obyčejný soubor"), std::string::npos) << FErr.str();
    }
    EXPECT_TRUE(fs::is_directory(folder / "folder"));
    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", Utf8(folder / "dump.bin"), "--size", "4"}), kExitOk)
        << FErr.str();
    EXPECT_EQ(Contents(folder / "dump.bin.tmp"), "mine");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"folder", "dump.bin", "dump.bin.tmp", "p.hex"}));
}

#ifndef _WIN32
// Runs a shell command; its wait status and what it wrote.
std::pair<int, std::string> RunShell(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    return {pclose(pipe), output};
}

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
        const auto [status, output] = RunShell(command);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), kExitUsage) << output;
        EXPECT_EQ(output, "Soubor " + scratch.Path(name) + " nelze zapsat.\n");
    }
    EXPECT_EQ(Names(scratch.Dir()), std::set<std::string>{"earlier.bin"});
    EXPECT_EQ(Contents(scratch.Dir() / "earlier.bin"), earlier);
}
#endif

#ifndef _WIN32
// What read and eeprom-read find at the name they save to: a plain file is
// replaced; a folder, a named pipe or a device is refused at once (exit 2,
// before the long read) and left as it was; standard output is "-".
TEST_F(OutputFiles, OnlyPlainFilesAreReplaced)
{
    const fs::path folder = FScratch.Dir();
    fs::create_directory(folder / "folder");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct TCase {
        std::string name;
        fs::file_type type; // what stays there
    };
    const TCase cases[] = {
        {Utf8(folder / "folder"), fs::file_type::directory},
        {Utf8(folder / "fifo"), fs::file_type::fifo},
        {"/dev/null", fs::file_type::character},
        {"/dev/full", fs::file_type::character},
    };
    for (const TCase& c : cases) {
        for (const char* command : {"read", "eeprom-read"}) {
            SCOPED_TRACE(c.name + " " + command);
            EXPECT_EQ(Run({"--device", "sim:AT89S8253", command, c.name}), kExitUsage);
            EXPECT_EQ(FErr.str(), WithFullStop("Soubor " + c.name +
                                               " není obyčejný soubor (zařízení, pojmenovaná roura nebo složka) a "
                                               "nepřepisuje se; pro standardní výstup zadejte -") +
                                      "\n");
            EXPECT_EQ(fs::symlink_status(c.name).type(), c.type);
        }
    }
    EXPECT_EQ(Names(folder), (std::set<std::string>{"folder", "fifo", "p.hex"})) << "no temporary file left";

    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", "-", "--size", "8"}), kExitOk) << FErr.str();
    EXPECT_EQ(FOut.str(), std::string(8, '\xFF'));
    EXPECT_EQ(FErr.str(), "Přečteno 8 B do -\n");
}

// A named pipe nobody writes into, as the image, the EEPROM's file or the
// log: the run ends at once with a usage error instead of waiting for a
// writer for ever.
TEST_F(OutputFiles, NamedPipesNeverHoldARun)
{
    const std::string fifo = Utf8(FScratch.Dir() / "fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"write", fifo},
        {"verify", fifo},
        {"eeprom-write", fifo},
        {"produce", FHex, "--log", fifo},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args{"--device", "sim:AT89S8253"};
        args.insert(args.end(), command.begin(), command.end());
        EXPECT_EQ(Run(args), kExitUsage) << FErr.str();
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    }
}

// A link is followed: the file it names is replaced in its own folder and
// the link stays. The new file keeps the old one's mode; a temporary-looking
// name planted beside the target (a link to another file) is neither
// followed nor removed.
TEST_F(OutputFiles, LinksAreFollowedModesKeptAndPlantedNamesLeftAlone)
{
    const fs::path folder = FScratch.Dir();
    fs::create_directory(folder / "real");
    const fs::path target = folder / "real" / "dump.bin";
    std::ofstream(target) << "old";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    fs::create_symlink(target, folder / "dump.bin");
    std::ofstream(folder / "victim") << "victim";
    fs::create_symlink(folder / "victim", folder / "dump.bin.tmp");
    fs::create_symlink(folder / "victim", folder / "real" / "dump.bin.tmp");

    EXPECT_EQ(Run({"--device", "sim:AT89S51", "read", Utf8(folder / "dump.bin"), "--size", "4"}), kExitOk)
        << FErr.str();
    EXPECT_TRUE(fs::is_symlink(folder / "dump.bin"));
    EXPECT_EQ(Contents(target), std::string(4, '\xFF'));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Contents(folder / "victim"), "victim");
    EXPECT_TRUE(fs::is_symlink(folder / "dump.bin.tmp"));
    EXPECT_TRUE(fs::is_symlink(folder / "real" / "dump.bin.tmp"));
    EXPECT_EQ(Names(folder / "real"), (std::set<std::string>{"dump.bin", "dump.bin.tmp"}));
}

// A clock that, once the time passes a moment, lets another run save the
// file first and then interrupts this one, as a second read into the same
// name and a Ctrl+C would.
class TRivalClock final : public IClock {
public:
    TRivalClock(TInterruptFlag& flag, std::int64_t atMs, fs::path rival)
        : FFlag(flag), FAt(atMs * FClock.Frequency() / 1000), FRival(std::move(rival)) {}
    std::int64_t Frequency() override { return FClock.Frequency(); }
    std::int64_t Counter() override
    {
        const std::int64_t now = FClock.Counter();
        if (now >= FAt && !FFlag.Raised()) {
            std::ofstream(FRival, std::ios::binary) << "rival";
            FFlag.Raise(SIGINT);
        }
        return now;
    }
    void SleepMs(std::uint32_t ms) override { FClock.SleepMs(ms); }
    void SleepUntil(std::int64_t count) override { FClock.SleepUntil(count); }

private:
    TVirtualClock FClock;
    TInterruptFlag& FFlag;
    std::int64_t FAt;
    fs::path FRival;
};

// A read that does not finish removes only its own temporary file, never a
// file another run saved under the same name meanwhile.
TEST_F(OutputFiles, InterruptedReadLeavesAnotherRunsFile)
{
    const fs::path dump = FScratch.Dir() / "dump.bin";
    TInterruptFlag flag;
    TRivalClock clock(flag, 50, dump);
    TCliEnvironment env{FSettings, clock, FOut, FErr, false, &flag};
    EXPECT_EQ(RunCli({"--delay", "1", "--device", "sim:AT89S52", "read", Utf8(dump)}, env), 130) << FErr.str();
    EXPECT_EQ(Contents(dump), "rival");
    EXPECT_EQ(Names(FScratch.Dir()), (std::set<std::string>{"dump.bin", "p.hex"}));
}

// kavro-cli started with its standard output or error closed: a file it
// opens (the log) never takes their place, so console lines never reach
// the log, and the run ends as usual.
TEST(OutputFilesProgram, ClosedStandardStreamsNeverBecomeTheLog)
{
    TScratchDir scratch("kavro-output-closed");
    const std::string hex = scratch.Write("p.hex", IntelHexText(0, {0x12}));
    for (const char* closing : {">&-", "2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const std::string log = scratch.Path("l.csv");
        fs::remove(log);
        const std::string command = "exec " + std::string(KAVRO_CLI_PATH) +
                                    " --device sim:AT89S52 --delay 1 --count 1 --log " + log + " produce " + hex +
                                    " " + closing;
        const auto [status, output] = RunShell(command);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) << status << output;
        std::istringstream lines(Contents(log));
        std::vector<std::string> records;
        for (std::string line; std::getline(lines, line);)
            records.push_back(line);
        ASSERT_EQ(records.size(), 2u) << Contents(log);
        EXPECT_NE(records[1].find(",ok,"), std::string::npos) << records[1];
    }
}

// A log write past the file size limit (ulimit -f) fails as on a full disk:
// the record goes to stderr, the log keeps only whole records, exit 3.
TEST(OutputFilesProgram, FileSizeLimitCutsTheLogBackAndEndsWithThree)
{
    TScratchDir scratch("kavro-output-limit");
    const std::string hex = scratch.Write("p.hex", IntelHexText(0, {0x12}));
    std::string earlier = "čas,port,procesor,sha256,sériové číslo,výsledek,ms\n";
    while (earlier.size() < 440)
        earlier += "2026-12-22T10:00:00Z,kit1,AT89S52,ab,,ok,900\n";
    const std::string log = scratch.Write("l.csv", earlier);
    const std::string command = "ulimit -f 1; exec " + std::string(KAVRO_CLI_PATH) +
                                " --device sim:AT89S52 --delay 1 --count 1 --log " + log + " produce " + hex + " 2>&1";
    const auto [status, output] = RunShell(command);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), kExitPort) << output;
    EXPECT_NE(output.find("Záznam procesoru: "), std::string::npos) << output;
    EXPECT_EQ(Contents(log), earlier);
}

// As the superuser, in a mount namespace of its own whose /dev is a fresh
// folder with its own null and full devices: read and eeprom-read leave
// them devices.
TEST(OutputFilesProgram, DevicesStayDevicesForTheSuperuser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the superuser";
    const std::string cli = KAVRO_CLI_PATH;
    const std::string script =
        "mount --make-rprivate / && mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && "
        "mknod -m 666 /dev/full c 1 7 && { " + cli + " --device sim:AT89S51 --delay 1 read /dev/null --size 4; " +
        cli + " --device sim:AT89S8253 --delay 1 eeprom-read /dev/full; " +
        "stat -c %F /dev/null /dev/full; }";
    const std::string command = "unshare -m sh -c '" + script + "' 2>&1";
    const auto [status, output] = RunShell(command);
    if (output.find("unshare:") != std::string::npos || output.find("mount:") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("character special file\ncharacter special file\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Soubor /dev/null není obyčejný soubor"), std::string::npos) << output;
    EXPECT_NE(output.find("Soubor /dev/full není obyčejný soubor"), std::string::npos) << output;
}
#endif

} // namespace
} // namespace kavro
