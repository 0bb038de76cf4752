// The POSIX device path end to end: the real kavro-cli (and the window, when
// it is built) started as child processes with the fake serial device
// preloaded, so that the real port code, settings and kit interface drive the
// simulated chip through open/ioctl/flock on a device path. kavro-cli runs on
// the fake device's virtual clock (KAVRO_FAKE_TTY_CLOCK=virtual), so what it
// measures and decides does not depend on the machine's load; the window,
// whose event loop waits on the host's clock, and the runs a test interrupts
// at a moment of its own take the host's clock, with a 2 us bit phase to keep
// them short.
//
// This program links the fake device itself as well: the in-process tests
// open the port here to hold it while a child tries to take it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "image/image_loader.h"
#include "core/memory_stream.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "tests/support/child_process.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCli = KAVRO_CLI_PATH;
const std::string kApp = KAVRO_APP_PATH;
const std::string kFakeTtyLib = KAVRO_FAKE_TTY_LIB;
const fs::path kBlinkHex = fs::path(KAVRO_SOURCE_DIR) / "examples" / "blink.hex";

using kavro::testing_support::Contains;
using kavro::testing_support::FinishProgram;
using kavro::testing_support::Lines;
using kavro::testing_support::RunProgram;
using kavro::testing_support::StartProgram;
using kavro::testing_support::TChild;
using kavro::testing_support::TEnvironment;
using kavro::testing_support::TRunResult;
using kavro::testing_support::WaitForOutput;

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A scratch directory holding the fake device's path, the settings and any
// files a run makes; every child gets its own settings home there.
class DevicePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kavro-device-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        FDir = pattern;
        FDevice = (FDir / "ttyKAVRO0").string();
        FConfig = FDir / "config";
        fs::create_directories(FConfig);
    }

    void TearDown() override
    {
        unsetenv("KAVRO_FAKE_TTY");
        unsetenv("KAVRO_FAKE_CHIP");
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }

    // The environment of a child that sees FDevice as a serial port with
    // `chip` behind it.
    TEnvironment FakeEnvironment(const std::string& chip) const
    {
        std::string asan = "verify_asan_link_order=0";
        if (const char* existing = std::getenv("ASAN_OPTIONS")) {
            asan = std::string(existing) + ":" + asan;
        }
        return {{"LD_PRELOAD", kFakeTtyLib},
                {"KAVRO_FAKE_TTY", FDevice},
                {"KAVRO_FAKE_CHIP", chip},
                {"KAVRO_FAKE_TTY_VANISH_AFTER", ""},
                {"KAVRO_FAKE_TTY_LOG", (FDir / "fake-tty.log").string()},
                {"KAVRO_FAKE_TTY_CLOCK", "virtual"},
                {"ASAN_OPTIONS", asan},
                {"XDG_CONFIG_HOME", FConfig.string()},
                {"HOME", FDir.string()}};
    }

    // The environment on the host's clock, for a program that waits on it
    // (the window) or that a test interrupts while it runs.
    static TEnvironment HostClock(TEnvironment environment)
    {
        environment["KAVRO_FAKE_TTY_CLOCK"] = "real";
        return environment;
    }

    TRunResult RunCli(const std::vector<std::string>& arguments, const TEnvironment& environment,
                      std::chrono::milliseconds timeout = 30s) const
    {
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv, environment, timeout);
    }

    // Makes the fake device visible in this process too.
    void UseDeviceHere(const std::string& chip) const
    {
        setenv("KAVRO_FAKE_TTY", FDevice.c_str(), 1);
        setenv("KAVRO_FAKE_CHIP", chip.c_str(), 1);
    }

    // ioctl counts of the last closes logged by the fake device, in order.
    std::vector<std::uint64_t> LoggedIoctlCounts() const
    {
        std::vector<std::uint64_t> counts;
        std::ifstream log(FDir / "fake-tty.log");
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("closed ioctls=");
            if (at != std::string::npos) {
                counts.push_back(std::stoull(line.substr(at + 14)));
            }
        }
        return counts;
    }

    // The fake device's log lines of every last close, in order.
    std::vector<std::string> LoggedCloses() const
    {
        std::vector<std::string> closes;
        std::ifstream log(FDir / "fake-tty.log");
        for (std::string line; std::getline(log, line);) {
            if (Contains(line, "closed ioctls=")) {
                closes.push_back(line);
            }
        }
        return closes;
    }

    fs::path FDir;
    std::string FDevice;
    fs::path FConfig;
};

// --- identification -------------------------------------------------------

struct TChipCase {
    const char* chip;
    const char* name;
    const char* lockLine; // the line after the name, nullptr for none
    int exitCode = 0;
    const char* err = ""; // the stderr line, when there is one
};

void PrintTo(const TChipCase& value, std::ostream* os)
{
    *os << value.chip;
}

class DevicePathIdentify : public DevicePath, public ::testing::WithParamInterface<TChipCase> {};

TEST_P(DevicePathIdentify, NamesTheChipBehindTheDevice)
{
    const auto result =
        RunCli({"--device", FDevice, "--delay", "2", "identify"}, FakeEnvironment(GetParam().chip));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    std::vector<std::string> expected{std::string("Procesor: ") + GetParam().name};
    if (GetParam().lockLine != nullptr) {
        expected.emplace_back(GetParam().lockLine);
    }
    EXPECT_EQ(Lines(result.out), expected);
    EXPECT_EQ(result.err, *GetParam().err == '\0' ? std::string() : GetParam().err + std::string("\n"));
}

constexpr char kNoChip[] = "Procesor neodpovídá: zkontrolujte kabel, napájení procesoru a krystal.";

INSTANTIATE_TEST_SUITE_P(EveryChip, DevicePathIdentify,
                         ::testing::Values(TChipCase{"AT89S51", "AT89S51", "Zámek: 1"},
                                           TChipCase{"AT89S52,lock=2", "AT89S52", "Zámek: 2"},
                                           TChipCase{"AT89LS51", "AT89LS51", "Zámek: 1"},
                                           TChipCase{"AT89LS52", "AT89LS52", "Zámek: 1"},
                                           TChipCase{"AT89S8253,lock=2", "AT89S8253", "Zámek: 2"},
                                           TChipCase{"AT89S52,lock=3", "0xFFFFFF", "Procesor je zřejmě uzamčen"},
                                           TChipCase{"none", "0xFFFFFF", nullptr, 1, kNoChip},
                                           TChipCase{"none0", "0x000000", nullptr, 1, kNoChip}),
                         [](const auto& info) {
                             std::string name = info.param.chip;
                             std::replace_if(name.begin(), name.end(), [](char c) { return c == ',' || c == '='; }, '_');
                             return name;
                         });

// --- write with verification ----------------------------------------------

TEST_F(DevicePath, WritesAndVerifiesTheExampleThroughTheDevice)
{
    const fs::path flash = FDir / "flash.bin";
    const auto result = RunCli({"--device", FDevice, "--delay", "2", "write", kBlinkHex.string()},
                               FakeEnvironment("AT89S52,flash=" + flash.string()));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K."}));

    // The simulated chip saved its flash when the port closed: the image at
    // the start, erased bytes after it.
    kavro::TMemoryStream image;
    kavro::LoadImageFile(kBlinkHex.string(), image);
    const auto bytes = ReadBytes(flash);
    ASSERT_EQ(bytes.size(), 8192u);
    ASSERT_GT(image.Size(), 0);
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), bytes.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + image.Size(), bytes.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

// --- the setup check behind each adapter ----------------------------------

struct TDoctorCase {
    const char* profile; // KAVRO_FAKE_TTY_PROFILE
    const char* chip;
    int exitCode;
    const char* says; // a part of stdout
};

void PrintTo(const TDoctorCase& value, std::ostream* os)
{
    *os << value.profile << "/" << value.chip;
}

class DevicePathDoctor : public DevicePath, public ::testing::WithParamInterface<TDoctorCase> {};

// The value of the line "Doporučené nastavení: KEY=N", or "".
std::string RecommendedIn(const std::string& out, const std::string& key)
{
    const std::string start = "Doporučené nastavení: " + key + "=";
    for (const std::string& line : Lines(out)) {
        if (line.rfind(start, 0) == 0) {
            return line.substr(start.size());
        }
    }
    return "";
}

std::string RecommendedDelayIn(const std::string& out)
{
    return RecommendedIn(out, "Prodleva");
}

TEST_P(DevicePathDoctor, FindsTheAdapterOutAndItsDelayWrites)
{
    const auto& param = GetParam();
    TEnvironment environment = FakeEnvironment(param.chip);
    environment["KAVRO_FAKE_TTY_PROFILE"] = param.profile;
    const auto result = RunCli({"--device", FDevice, "doctor"}, environment, 60s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, param.exitCode) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, param.says)) << result.out;
    EXPECT_EQ(Lines(result.out).front(), "Zařízení: " + FDevice);
    const std::string delay = RecommendedDelayIn(result.out);
    EXPECT_EQ(delay.empty(), param.exitCode != 0) << result.out;
    if (delay.empty()) {
        return;
    }
    // Two bytes (both MSBs) at the recommended delay (and read wait, when one
    // is recommended), in both modes, through the same adapter.
    const std::string readDelay = RecommendedIn(result.out, "ProdlevaCteni");
    WriteText(FDir / "small.bin", std::string("\x80\x3c", 2));
    for (const bool fast : {false, true}) {
        std::vector<std::string> arguments{"--device", FDevice, "--delay", delay, "write", (FDir / "small.bin").string()};
        if (!readDelay.empty()) {
            arguments.insert(arguments.begin(), {"--read-delay", readDelay});
        }
        if (fast) {
            arguments.insert(arguments.begin(), "--fast");
        }
        const auto write = RunCli(arguments, environment, 60s);
        ASSERT_FALSE(write.timedOut);
        EXPECT_EQ(write.exitCode, 0) << (fast ? "fast: " : "default: ") << write.out << write.err;
        EXPECT_TRUE(Contains(write.out, "Zápis O.K.")) << write.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, DevicePathDoctor,
    ::testing::Values(TDoctorCase{"ideal", "AT89S52", 0, "Procesor: AT89S52"},
                      TDoctorCase{"ftdi", "AT89S51", 0, "Procesor: AT89S51"},
                      TDoctorCase{"ch341", "AT89LS52", 0, "Prodleva 1000 µs: povolení programování 0x69"},
                      TDoctorCase{"late", "AT89S8253", 0, "Procesor: AT89S8253"},
                      TDoctorCase{"nobreak", "AT89S52", 3, "adaptér neumí break"},
                      TDoctorCase{"cdcacm", "AT89S52", 1, "adaptér CDC-ACM"},
                      TDoctorCase{"ideal", "none", 1, "procesor neodpovídá"}),
    [](const auto& info) { return std::string(info.param.profile) + "_" + info.param.chip; });

TEST_F(DevicePath, DoctorSavesTheDelayThatTheNextRunReads)
{
    WriteText(FConfig / "KAVRO" / "KAVRO.ini", "[PORTS]\nCOM3=" + FDevice + "\n\n[SETUP]\nPort=3\nProdleva=10\n");
    TEnvironment environment = FakeEnvironment("AT89S52");
    environment["KAVRO_FAKE_TTY_PROFILE"] = "pl2303";
    const auto doctor = RunCli({"doctor", "--save"}, environment, 60s);
    ASSERT_FALSE(doctor.timedOut);
    EXPECT_EQ(doctor.exitCode, 0) << doctor.out << doctor.err;
    EXPECT_EQ(Lines(doctor.out).front(), "Zařízení: COM3 = " + FDevice);
    const std::string delay = RecommendedDelayIn(doctor.out);
    ASSERT_FALSE(delay.empty()) << doctor.out;
    EXPECT_TRUE(Contains(doctor.out, "Uloženo do nastavení: Prodleva=" + delay));
    std::ifstream ini(FConfig / "KAVRO" / "KAVRO.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(text, "Prodleva=" + delay)) << text;

    const auto after = RunCli({"identify"}, environment);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(Lines(after.out), (std::vector<std::string>{"Procesor: AT89S52", "Zámek: 1"}));
}

// --- the processor once the program has ended ------------------------------

// Every command ends with the processor let run, and the port's close keeps
// it running: the fake device drops DTR and RTS at the last close while
// HUPCL is on, as a Linux tty does, so the program has to clear it.
// --hold-reset ends with the processor held in reset instead.
TEST_F(DevicePath, TheProcessorRunsOnceTheProgramHasEndedUnlessHeldInReset)
{
    WriteText(FDir / "small.bin", std::string("\x80\x3c", 2));
    const std::vector<std::vector<std::string>> commands{{"reset"}, {"write", (FDir / "small.bin").string()}};
    for (const bool hold : {false, true}) {
        for (const auto& command : commands) {
            std::vector<std::string> arguments{"--device", FDevice, "--delay", "2"};
            if (hold) {
                arguments.emplace_back("--hold-reset");
            }
            arguments.insert(arguments.end(), command.begin(), command.end());
            SCOPED_TRACE(command.front() + (hold ? " --hold-reset" : ""));
            const auto result = RunCli(arguments, FakeEnvironment("AT89S52"));
            ASSERT_FALSE(result.timedOut);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            const auto closes = LoggedCloses();
            ASSERT_FALSE(closes.empty());
            EXPECT_TRUE(Contains(closes.back(), hold ? " rst=high" : " rst=low")) << closes.back();
            EXPECT_TRUE(Contains(closes.back(), " hupcl=0")) << closes.back();
        }
    }
}

// The fake device's own rule, with the port opened in this process: a close
// with HUPCL on drops the lines and holds the processor in reset; with it
// cleared the lines stay as they were.
TEST_F(DevicePath, FakeDeviceDropsTheLinesAtTheLastCloseOnlyWithHupcl)
{
    UseDeviceHere("AT89S52");
    setenv("KAVRO_FAKE_TTY_LOG", (FDir / "fake-tty.log").c_str(), 1);
    for (const bool clearHupcl : {false, true}) {
        const int fd = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        termios attributes{};
        ASSERT_EQ(tcgetattr(fd, &attributes), 0);
        EXPECT_NE(attributes.c_cflag & HUPCL, 0u) << "a tty opens with HUPCL";
        if (clearHupcl) {
            attributes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            ASSERT_EQ(tcsetattr(fd, TCSANOW, &attributes), 0);
        }
        close(fd);
        const auto closes = LoggedCloses();
        ASSERT_FALSE(closes.empty());
        EXPECT_TRUE(Contains(closes.back(), clearHupcl ? " rts=1 hupcl=0 rst=low" : " rts=1 hupcl=1 rst=high"))
            << closes.back();
    }
    unsetenv("KAVRO_FAKE_TTY_LOG");
}

// --- the port held by someone else ----------------------------------------

enum class THold { Exclusive, LockOnly };

void PrintTo(THold value, std::ostream* os)
{
    *os << (value == THold::Exclusive ? "Exclusive" : "LockOnly");
}

class DevicePathInUse : public DevicePath, public ::testing::WithParamInterface<THold> {};

TEST_P(DevicePathInUse, RefusesThePortWithTheOpenMessage)
{
    UseDeviceHere("AT89S52");
    const int fd = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (GetParam() == THold::Exclusive) {
        ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    } else {
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }

    const auto result =
        RunCli({"--device", FDevice, "--delay", "2", "identify"}, FakeEnvironment("AT89S52"));
    close(fd);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    // The message as the window's error box shows it, with its full stop.
    EXPECT_EQ(Lines(result.err),
              std::vector<std::string>{"Sériový port " + FDevice + " nelze otevřít: port používá jiný program."});
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Holds, DevicePathInUse, ::testing::Values(THold::Exclusive, THold::LockOnly),
                         [](const auto& info) {
                             return info.param == THold::Exclusive ? "Exclusive" : "LockOnly";
                         });

// Linux keeps a tty exclusive past its last close, so TSPort must give the
// exclusive use up itself, or the next run is locked out of the port.
TEST_F(DevicePath, PortIsFreeAgainOnceItsHolderClosesIt)
{
    UseDeviceHere("AT89S52");
    kavro::TSystemClock clock;
    {
        kavro::TSPort held(FDevice, clock);
        try {
            kavro::TSPort second(FDevice, clock);
            ADD_FAILURE() << "a second TSPort opened a held port";
        } catch (const kavro::Exception& error) {
            EXPECT_EQ(error.Message(), "Sériový port " + FDevice + " nelze otevřít: port používá jiný program");
        }
    }
    kavro::TSPort again(FDevice, clock);
    EXPECT_EQ(again.DeviceName(), FDevice);
}

// A port that another program has open without exclusive use (a terminal
// program holding only its lock, say) must be left as it was when TSPort is
// refused: an exclusive mode set on the way would lock that program out of
// reopening it.
TEST_F(DevicePath, RefusedOpenLeavesTheHoldersPortAsItWas)
{
    UseDeviceHere("AT89S52");
    const int holder = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    kavro::TSystemClock clock;
    EXPECT_THROW(kavro::TSPort(FDevice, clock), kavro::Exception);
    int exclusive = -1;
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(holder);
}

// The fake device itself, as the port code sees a Linux tty.
TEST_F(DevicePath, FakeDeviceActsAsATty)
{
    UseDeviceHere("AT89S52");
    const int fd = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int bits = 0;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &bits), 0);
    EXPECT_EQ(bits & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS) << "opening raises DTR and RTS";
    bits = TIOCM_DTR;
    ASSERT_EQ(ioctl(fd, TIOCMBIC, &bits), 0);
    ASSERT_EQ(ioctl(fd, TIOCMGET, &bits), 0);
    EXPECT_EQ(bits & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
    termios attributes{};
    EXPECT_EQ(tcgetattr(fd, &attributes), 0);
    EXPECT_EQ(tcsetattr(fd, TCSANOW, &attributes), 0);

    // A second open may lock nothing the first holds, and fails outright once
    // the first has taken the port exclusively.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const int second = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    errno = 0;
    EXPECT_EQ(flock(second, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(second);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    errno = 0;
    EXPECT_EQ(open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(ioctl(fd, TIOCNXCL), 0);
    close(fd);

    // The last close released the lock.
    const int third = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(third, 0);
    EXPECT_EQ(flock(third, LOCK_EX | LOCK_NB), 0);

    // Exclusive mode outlives the last close, as on Linux.
    int exclusive = -1;
    ASSERT_EQ(ioctl(third, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ASSERT_EQ(ioctl(third, TIOCEXCL), 0);
    ASSERT_EQ(ioctl(third, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    close(third);
    errno = 0;
    EXPECT_EQ(open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EBUSY);
}

// --- a device that vanishes in the middle of a run ------------------------

TEST_F(DevicePath, DeviceVanishingMidRunEndsInWriteError)
{
    // A small raw image keeps each run short.
    const fs::path image = FDir / "image.bin";
    std::string data;
    for (int i = 0; i < 48; ++i) {
        data.push_back(static_cast<char>(i * 5));
    }
    WriteText(image, data);
    const std::vector<std::string> write{"--device", FDevice, "--delay", "2", "write", image.string()};

    // One whole run and one identification give the ioctl counts of the
    // phases: start-up, then erase + write + verify.
    const std::vector<std::string> identify{"--device", FDevice, "--delay", "2", "identify"};
    ASSERT_EQ(RunCli(identify, FakeEnvironment("AT89S52")).exitCode, 0);
    ASSERT_EQ(RunCli(write, FakeEnvironment("AT89S52")).exitCode, 0);
    const auto counts = LoggedIoctlCounts();
    ASSERT_EQ(counts.size(), 2u);
    const std::uint64_t startUp = counts[0];
    const std::uint64_t run = counts[1] - startUp;
    ASSERT_GT(run, 100u);

    // Gone during identification: the port's lines fail, so nothing is
    // written. Gone early in the write or in the verification: the run
    // reads back what is not there and says so.
    const std::string gone = "Zařízení " + FDevice + " nemá modemové signály sériového portu nebo bylo odpojeno.";
    for (const std::uint64_t vanishAfter : {startUp / 2, startUp + run / 4, startUp + run * 3 / 4}) {
        SCOPED_TRACE("vanishing after " + std::to_string(vanishAfter) + " ioctls");
        auto environment = FakeEnvironment("AT89S52");
        environment["KAVRO_FAKE_TTY_VANISH_AFTER"] = std::to_string(vanishAfter);
        const auto result = RunCli(write, environment);
        ASSERT_FALSE(result.timedOut);
        EXPECT_FALSE(Contains(result.out, "Zápis O.K."));
        if (vanishAfter < startUp) {
            EXPECT_EQ(result.exitCode, 3) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(Lines(result.err), std::vector<std::string>{gone});
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const auto lines = Lines(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Chyba zápisu");
    }
}

// --- signals and a closed output -------------------------------------------

constexpr char kInterrupted[] = "Běh byl přerušen, procesor může být naprogramován jen zčásti.";

// A run ended from outside must give the port back as a normal end does. On
// Linux a tty left exclusive stays so after its holder is gone, and every
// later start fails; the fake device keeps the exclusive mode in a file here
// so that it outlives the process in the same way.
class DevicePathSignal : public DevicePath {
protected:
    TEnvironment Environment() const
    {
        auto environment = HostClock(FakeEnvironment("AT89S52"));
        environment["KAVRO_FAKE_TTY_EXCL_FILE"] = Exclusive().string();
        return environment;
    }
    fs::path Exclusive() const { return FDir / "exclusive"; }

    // The program ended with the processor let run and the port free: a
    // second run opens it and finds the chip.
    void ExpectPortGivenBack(const TEnvironment& environment) const
    {
        EXPECT_FALSE(fs::exists(Exclusive())) << "the port was left exclusive";
        const auto closes = LoggedCloses();
        ASSERT_FALSE(closes.empty());
        EXPECT_TRUE(Contains(closes.back(), " rts=1")) << "the processor was left in reset: " << closes.back();
        const auto again = RunCli({"--device", FDevice, "--delay", "2", "identify"}, environment);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, "Procesor: AT89S52\nZámek: 1\n");
    }
};

class DevicePathCliSignal : public DevicePathSignal, public ::testing::WithParamInterface<int> {};

TEST_P(DevicePathCliSignal, StopsTheRunReleasesTheProcessorAndGivesThePortBack)
{
    const int signalNumber = GetParam();
    // 400 bytes of 5 ms each: the signal comes long before the end.
    const fs::path image = FDir / "image.bin";
    WriteText(image, std::string(400, '\x5A'));
    const auto environment = Environment();
    TChild child = StartProgram({kCli, "--device", FDevice, "--delay", "2", "write", image.string()}, environment);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    const bool writing = WaitForOutput(child, seen, "Probíhá zápis\n", 20s);
    ::kill(child.pid, signalNumber);
    TRunResult result = FinishProgram(child, 20s);
    ASSERT_TRUE(writing) << seen << result.err;
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.err;
    EXPECT_EQ(seen + result.out, "Probíhá zápis\n");
    EXPECT_EQ(Lines(result.err), std::vector<std::string>{kInterrupted});
    ExpectPortGivenBack(environment);
}

INSTANTIATE_TEST_SUITE_P(Signals, DevicePathCliSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// `kavro-cli write f.hex | head -1`: the reader is gone. SIGPIPE is ignored,
// the failed status line ends the run between two instructions, and the port
// is given back.
TEST_F(DevicePathSignal, ClosedOutputEndsTheRunAndGivesThePortBack)
{
    const auto environment = Environment();
    TChild child = StartProgram({kCli, "--device", FDevice, "--delay", "2", "write", kBlinkHex.string()}, environment);
    ASSERT_GT(child.pid, 0);
    close(child.out);
    child.out = -1;
    const TRunResult result = FinishProgram(child, 20s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 141) << result.err;
    EXPECT_EQ(Lines(result.err), std::vector<std::string>{"Standardní výstup nelze zapsat."});
    ExpectPortGivenBack(environment);
}

// The window on a signal: whatever it is doing (starting up, programming,
// waiting on its close notice), it stops between two instructions, closes
// through its normal end without waiting for anyone, and exits with
// 128 + the signal.
struct TWindowSignalCase {
    const char* label;
    int signalNumber;
    bool afterProgramming; // else as soon as the port is open
};

void PrintTo(const TWindowSignalCase& value, std::ostream* os)
{
    *os << value.label;
}

class DevicePathWindowSignal : public DevicePathSignal, public ::testing::WithParamInterface<TWindowSignalCase> {};

TEST_P(DevicePathWindowSignal, ClosesTheWindowAndGivesThePortBack)
{
    if (kApp.empty()) {
        GTEST_SKIP() << "the window (kavro) is not built";
    }
    const TWindowSignalCase& c = GetParam();
    WriteText(FConfig / "KAVRO" / "KAVRO.ini",
              "[PORTS]\nCOM2=" + FDevice + "\n\n[SETUP]\nPort=2\nProdleva=2\nVerifikace=1\n");
    const fs::path snapshot = FDir / "snapshot.bin";
    auto environment = Environment();
    environment["KAVRO_FAKE_TTY_SNAPSHOT"] = snapshot.string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["ASAN_OPTIONS"] += ":detect_leaks=0";   // Qt's own allocations

    kavro::TMemoryStream image;
    kavro::LoadImageFile(kBlinkHex.string(), image);
    const auto reached = [&] {
        if (!c.afterProgramming) {
            std::ifstream log(FDir / "fake-tty.log");
            const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
            return Contains(text, " open fd=");
        }
        const auto bytes = ReadBytes(snapshot);
        return bytes.size() == 8192u && std::equal(image.Bytes().begin(), image.Bytes().end(), bytes.begin());
    };

    TChild window = StartProgram({kApp, kBlinkHex.string()}, environment);
    ASSERT_GT(window.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        ready = reached();
        if (!ready) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ::kill(window.pid, c.signalNumber);
    const auto result = FinishProgram(window, 20s);
    ASSERT_TRUE(ready) << "the window never got there: " << result.err;
    ASSERT_FALSE(result.timedOut) << "the window did not end";
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.err;
    EXPECT_FALSE(Contains(result.err, "Sériový port"));
    ExpectPortGivenBack(environment);
}

INSTANTIATE_TEST_SUITE_P(Moments, DevicePathWindowSignal,
                         ::testing::Values(TWindowSignalCase{"TermInTheStartUp", SIGTERM, false},
                                           TWindowSignalCase{"HupAfterProgramming", SIGHUP, true},
                                           TWindowSignalCase{"IntAfterProgramming", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- the port named through the settings ----------------------------------

struct TSettingsCase {
    const char* label;
    const char* setup;                     // the [SETUP] lines
    std::vector<std::string> arguments;    // before "identify"
    int exitCode;
    const char* out;                       // expected stdout lines, or ""
    const char* err;                       // expected stderr line, or ""
};

void PrintTo(const TSettingsCase& value, std::ostream* os)
{
    *os << value.label;
}

class DevicePathSettings : public DevicePath, public ::testing::WithParamInterface<TSettingsCase> {};

TEST_P(DevicePathSettings, ResolvesComPortsThroughTheSettings)
{
    const auto& param = GetParam();
    WriteText(FConfig / "KAVRO" / "KAVRO.ini",
              "[PORTS]\nCOM3=" + FDevice + "\n\n[SETUP]\n" + param.setup);
    auto arguments = param.arguments;
    arguments.push_back("identify");
    const auto result = RunCli(arguments, FakeEnvironment("AT89LS52"));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, param.exitCode) << result.err;
    const auto expected = [](const char* text) { return Lines(text); };
    EXPECT_EQ(Lines(result.out), expected(param.out));
    EXPECT_EQ(Lines(result.err), expected(param.err));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DevicePathSettings,
    ::testing::Values(
        TSettingsCase{"PortFromSettings", "Port=3\nProdleva=2\n", {}, 0, "Procesor: AT89LS52\nZámek: 1", ""},
        TSettingsCase{"PortGivenInHex", "Port=$3\nProdleva=2\n", {}, 0, "Procesor: AT89LS52\nZámek: 1", ""},
        TSettingsCase{"PortFromCommandLine", "Port=1\nProdleva=2\n", {"--port", "3"}, 0,
                      "Procesor: AT89LS52\nZámek: 1", ""},
        TSettingsCase{"DelayFromCommandLine", "Port=3\nProdleva=-1\n", {"--delay", "2"}, 0,
                      "Procesor: AT89LS52\nZámek: 1", ""},
        // Without a [PORTS] entry COM200 is /dev/ttyS199, which is not there.
        TSettingsCase{"PortWithoutDevice", "Port=200\nProdleva=2\n", {}, 3, "",
                      "Sériový port COM200 nelze otevřít: takový port v systému není."}),
    [](const auto& info) { return std::string(info.param.label); });

// --- lock bits, compare, blank, HEX read, EEPROM, the production line -------

std::string TextOf(const fs::path& path)
{
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A chip locked in mode 3 hides its signature: identify says so, a write
// erases it (which clears the lock) and programs it; then the content is
// compared, found not blank and read back as Intel HEX.
TEST_F(DevicePath, LockedChipIsToldWrittenComparedAndReadThroughTheDevice)
{
    const fs::path flash = FDir / "flash.bin";
    const auto environment = FakeEnvironment("AT89S52,lock=3,flash=" + flash.string());
    const std::vector<std::string> device{"--device", FDevice, "--delay", "2"};
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), device.begin(), device.end());
        return RunCli(arguments, environment);
    };

    auto result = run({"identify"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"Procesor: 0xFFFFFF", "Procesor je zřejmě uzamčen"}));
    result = run({"blank"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Lines(result.err), std::vector<std::string>{"Procesor je zřejmě uzamčen, obsah nelze přečíst."});

    result = run({"--lock", "2", "write", kBlinkHex.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K.", "Zámek: 2"}));

    // Every start brings the chip up locked again (lock=3): the flash file
    // carries the content only. A fresh chip from here on.
    const auto plain = FakeEnvironment("AT89S52,flash=" + flash.string());
    const auto runPlain = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), device.begin(), device.end());
        return RunCli(arguments, plain);
    };
    result = runPlain({"verify", kBlinkHex.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out).back(), "Obsah souhlasí se souborem");
    result = runPlain({"blank"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Lines(result.out).back(), "Paměť Flash není prázdná: první naprogramovaná adresa 0x0000");
    const fs::path hex = FDir / "READ.HEX";
    result = runPlain({"read", hex.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    kavro::TMemoryStream expected;
    kavro::LoadImageFile(kBlinkHex.string(), expected);
    kavro::TMemoryStream back;
    kavro::LoadImageFile(hex.string(), back);
    EXPECT_EQ(back.Bytes(), expected.Bytes());

    result = runPlain({"erase"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    result = runPlain({"blank"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Lines(result.out).back(), "Paměť Flash je prázdná");
    result = runPlain({"verify", kBlinkHex.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Lines(result.out).back().rfind("Obsah se liší na adrese 0x0000: soubor 0x", 0), 0u) << result.out;
}

TEST_F(DevicePath, EepromThroughTheDeviceAndRefusedOnAnS52)
{
    const fs::path eeprom = FDir / "eeprom.bin";
    const fs::path data = FDir / "data.bin";
    WriteText(data, "KAVRO EEPROM");
    auto result = RunCli({"--device", FDevice, "--delay", "2", "eeprom-write", data.string()},
                         FakeEnvironment("AT89S8253,eeprom=" + eeprom.string()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(TextOf(eeprom).substr(0, 12), "KAVRO EEPROM");
    const fs::path back = FDir / "back.bin";
    result = RunCli({"--device", FDevice, "--delay", "2", "eeprom-read", back.string()},
                    FakeEnvironment("AT89S8253,eeprom=" + eeprom.string()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadBytes(back), ReadBytes(eeprom));

    result = RunCli({"--device", FDevice, "--delay", "2", "eeprom-read", back.string()}, FakeEnvironment("AT89S52"));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(Lines(result.err),
              std::vector<std::string>{"Procesor AT89S52 nemá datovou paměť EEPROM (má ji jen AT89S8253/52)"});
}

// The simulated socket gets a fresh chip after each verified one (swap=6:
// the start-up's two releases of RST and the run's four).
TEST_F(DevicePath, ProduceProgramsTwoChipsWithSerialNumbersThroughTheDevice)
{
    const fs::path log = FDir / "line.csv";
    const auto result = RunCli({"--device", FDevice, "--delay", "2", "--count", "2", "--serial", "0x1F00:2:7",
                                "--log", log.string(), "produce", kBlinkHex.string()},
                               FakeEnvironment("AT89S52,swap=6,absent=3"));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto out = Lines(result.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Hotovo: 2 v pořádku, 0 s chybou");
    EXPECT_TRUE(Contains(result.out, FDevice + ": Čekám na procesor"));
    const auto rows = Lines(TextOf(log));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(Contains(rows[1], "," + FDevice + ",AT89S52,")) << rows[1];
    EXPECT_TRUE(Contains(rows[1], ",7,ok,")) << rows[1];
    EXPECT_TRUE(Contains(rows[2], ",8,ok,")) << rows[2];
    EXPECT_EQ(TextOf(FDir / "line.csv.serial"), "kavro-serial 1\nformat 0x1F00:2:7:1:be\nnext 9\n");
}

TEST_F(DevicePath, HelpListsEveryCommand)
{
    const auto result = RunCli({"--help"}, FakeEnvironment("AT89S52"));
    EXPECT_EQ(result.exitCode, 0);
    for (const char* command : {"identify", "write", "verify", "blank", "erase", "reset", "read", "lock", "produce",
                                "eeprom-read", "eeprom-write"}) {
        EXPECT_TRUE(Contains(result.out, std::string("\n  ") + command + " ")) << command;
    }
}

// --- a real serial device of this machine ---------------------------------

// True when some process has the device open. A port that a getty or a
// terminal program holds is not ours to take: our TIOCEXCL would stay on it
// while they have it open and lock them out of reopening it.
bool OpenElsewhere(const std::string& device)
{
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const auto name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
            std::error_code unreadable;
            if (fs::read_symlink(fd.path(), unreadable) == device) {
                return true;
            }
        }
    }
    return false;
}

// Of the termios settings only HUPCL changes, and it stays cleared: the
// close leaves DTR and RTS where the program put them.
TEST(RealSerialDevice, TSPortOpensAFreeTtySTouchingNoSettingButHupcl)
{
    std::optional<std::string> found;
    termios before{};
    for (int n = 0; n < 32 && !found; ++n) {
        const std::string path = "/dev/ttyS" + std::to_string(n);
        if (!fs::exists(path) || OpenElsewhere(path)) {
            continue;
        }
        // A probe: ports without hardware fail with EIO or have no modem
        // lines; a port someone has locked is left alone.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && tcgetattr(fd, &before) == 0) {
            int bits = 0;
            if (ioctl(fd, TIOCMGET, &bits) == 0) {
                found = path;
            }
        }
        close(fd);
    }
    if (!found) {
        GTEST_SKIP() << "no free /dev/ttyS* device with modem lines on this machine";
    }

    kavro::TSystemClock clock;
    {
        kavro::TSPort port(*found, clock);
        EXPECT_EQ(port.DeviceName(), *found);
        port.GetModemStatus();
    }

    const int fd = open(found->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    termios expected = before;
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    const bool same = std::memcmp(&expected, &after, sizeof expected) == 0;
    if (std::memcmp(&before, &after, sizeof before) != 0) {
        tcsetattr(fd, TCSANOW, &before);
    }
    // The exclusive use ended with the port's last close.
    int exclusive = 0;
    const bool knowsExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (knowsExclusive && exclusive != 0) {
        ioctl(fd, TIOCNXCL);
    }
    close(fd);
    EXPECT_TRUE(same) << "the port's termios settings changed beyond HUPCL";
    EXPECT_EQ(exclusive, 0) << "the port was left in exclusive mode";
}

// --- the window --------------------------------------------------------------

// Started with a file, the window programs it unattended through the port
// named in the settings. It then waits on its close notice, which nobody can
// answer here, so the flash is watched through the fake device's snapshots
// (taken whenever the processor is let run) and the window is stopped.
TEST_F(DevicePath, WindowProgramsTheExampleThroughTheDeviceFromTheSettings)
{
    if (kApp.empty()) {
        GTEST_SKIP() << "the window (kavro) is not built";
    }
    WriteText(FConfig / "KAVRO" / "KAVRO.ini",
              "[PORTS]\nCOM2=" + FDevice + "\n\n[SETUP]\nPort=2\nProdleva=2\nVerifikace=1\n");
    const fs::path snapshot = FDir / "snapshot.bin";
    auto environment = HostClock(FakeEnvironment("AT89S52"));
    environment["KAVRO_FAKE_TTY_SNAPSHOT"] = snapshot.string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["ASAN_OPTIONS"] += ":detect_leaks=0";   // Qt's own allocations

    kavro::TMemoryStream image;
    kavro::LoadImageFile(kBlinkHex.string(), image);
    const auto programmed = [&] {
        const auto bytes = ReadBytes(snapshot);
        return bytes.size() == 8192u &&
               std::equal(image.Bytes().begin(), image.Bytes().end(), bytes.begin());
    };

    TChild window = StartProgram({kApp, kBlinkHex.string()}, environment);
    ASSERT_GT(window.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(window.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == window.pid) {
            ADD_FAILURE() << "the window ended before programming the chip";
            break;
        }
        done = programmed();
        if (!done) {
            std::this_thread::sleep_for(50ms);
        }
    }
    const auto result = FinishProgram(window, 5s, /*kill=*/true);
    EXPECT_TRUE(done) << "the flash never held the example; window said: " << result.out << result.err;
}

} // namespace
