// The fake serial device behind USB-serial adapter profiles: the real
// kavro-cli through the real POSIX port code, on the fake device's virtual
// clock so that the adapters' costs and caches are judged in the run's own
// time, not the machine's; and the ioctl answers themselves, with the device
// opened in this process.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/hex_writer.h"
#include "support/scratch_dir.h"


namespace {

using kavro::testing_support::RunProgram;
using kavro::testing_support::TEnvironment;
using kavro::testing_support::TRunResult;
using kavro::testing_support::TScratchDir;

struct TRun {
    int exitCode = -1;
    std::string out;
};

class AdapterTty : public ::testing::Test {
protected:
    AdapterTty() : FDevice(FScratch.Path("ttyUSB0")) {}

    // kavro-cli with the fake device preloaded and `changes` on top of this
    // process's environment (an empty value removes the variable).
    TRun RunCli(const std::vector<std::string>& arguments, const TEnvironment& changes) const
    {
        std::string asan = "verify_asan_link_order=0";
        if (const char* existing = std::getenv("ASAN_OPTIONS"))
            asan = std::string(existing) + ":" + asan;
        TEnvironment environment{{"LD_PRELOAD", KAVRO_FAKE_TTY_LIB},
                                 {"KAVRO_FAKE_TTY", FDevice},
                                 {"KAVRO_FAKE_CHIP", "AT89S52"},
                                 {"KAVRO_FAKE_TTY_CLOCK", "virtual"},
                                 {"ASAN_OPTIONS", asan},
                                 {"XDG_CONFIG_HOME", FScratch.Path("config")},
                                 {"HOME", FScratch.Dir().string()}};
        for (const auto& [name, value] : changes)
            environment[name] = value;
        std::vector<std::string> argText{KAVRO_CLI_PATH};
        argText.insert(argText.end(), arguments.begin(), arguments.end());
        const TRunResult result = RunProgram(argText, environment);
        EXPECT_FALSE(result.timedOut);
        return {result.exitCode, result.out};
    }

    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    TScratchDir FScratch{"kavro-adapter-tty"};
    std::string FDevice;
};

struct TProfileCase {
    TEnvironment environment;
    const char* firstLine;
    int exitCode;
};

TEST_F(AdapterTty, IdentifyThroughEachProfile)
{
    // A break that fails is the port's fault (exit 3, nothing on stdout),
    // not a chip that does not answer.
    const TProfileCase cases[] = {
        {{{"KAVRO_FAKE_TTY_PROFILE", "ftdi"}}, "Procesor: AT89S52", 0},
        {{{"KAVRO_FAKE_TTY_PROFILE", "nobreak"}}, "", 3},
        {{{"KAVRO_FAKE_TTY_PROFILE", "cdcacm"}}, "Procesor: 0x000000", 1},
        // The single knobs, alone and overriding a profile.
        {{{"KAVRO_FAKE_TTY_NO_BREAK", "1"}}, "", 3},
        {{{"KAVRO_FAKE_TTY_CTS_STUCK", "1"}}, "Procesor: 0x000000", 1},
        {{{"KAVRO_FAKE_TTY_PROFILE", "nobreak"}, {"KAVRO_FAKE_TTY_NO_BREAK", "0"}}, "Procesor: AT89S52", 0},
        {{{"KAVRO_FAKE_TTY_OP_COST_US", "100"}, {"KAVRO_FAKE_TTY_LATE_US", "50"}}, "Procesor: AT89S52", 0},
    };
    for (const TProfileCase& c : cases) {
        const TRun run = RunCli({"--device", FDevice, "--delay", "2", "identify"}, c.environment);
        std::string what;
        for (const auto& [name, value] : c.environment)
            what += name + "=" + value + " ";
        EXPECT_EQ(FirstLine(run.out), c.firstLine) << what;
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
    }
}

TEST_F(AdapterTty, ProfilesThatCannotBeReadRefuseThePort)
{
    for (const TEnvironment& environment :
         {TEnvironment{{"KAVRO_FAKE_TTY_PROFILE", "usb"}}, TEnvironment{{"KAVRO_FAKE_TTY_OP_COST_US", "25x"}},
          TEnvironment{{"KAVRO_FAKE_TTY_NO_BREAK", "yes"}}}) {
        const TRun run = RunCli({"--device", FDevice, "--delay", "2", "identify"}, environment);
        EXPECT_NE(run.exitCode, 0) << environment.begin()->first;
        EXPECT_EQ(run.out.find("Procesor"), std::string::npos) << run.out;
    }
}

TEST_F(AdapterTty, SmallImageWritesThroughAnFtdiProfile)
{
    const std::string hex =
        FScratch.Write("small.hex", kavro::testing_support::IntelHexText(0x0000, {0x75, 0x90, 0x00, 0x80, 0xFE}));
    const TRun run = RunCli({"--device", FDevice, "--delay", "2", "write", hex}, {{"KAVRO_FAKE_TTY_PROFILE", "ftdi"}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Zápis O.K."), std::string::npos) << run.out;
}

// The line ioctls of a no-break adapter, in this process.
TEST_F(AdapterTty, BreakIoctlsFailWithEnotty)
{
    setenv("KAVRO_FAKE_TTY", FDevice.c_str(), 1);
    setenv("KAVRO_FAKE_TTY_PROFILE", "nobreak", 1);
    const int fd = open(FDevice.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const unsigned long request : {TIOCSBRK, TIOCCBRK}) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, request, 0), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    int bits = TIOCM_DTR;
    EXPECT_EQ(ioctl(fd, TIOCMBIC, &bits), 0);
    EXPECT_EQ(ioctl(fd, TIOCMGET, &bits), 0);
    close(fd);
    unsetenv("KAVRO_FAKE_TTY_PROFILE");
    unsetenv("KAVRO_FAKE_TTY");
}

} // namespace
