// The Windows serial backend: device paths, and a port that is not there.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/exception.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "session/kit_config.h"
#include "settings/settings_store.h"

namespace {

// COM<n> as every program opens it: the settings' "PORTS" path, else the
// OS default.
std::unique_ptr<kavro::TSPort> OpenComPort(std::int32_t portNumber, kavro::TSettingsStore& settings,
                                           kavro::IClock& clock)
{
    kavro::TKitOptions options;
    options.port = portNumber;
    return kavro::OpenKitPort(kavro::ResolveKitConfig(settings, options), clock, kavro::OsDeviceOpeners());
}

// A port that opens on this machine, when the environment names one
// ("COM9"): under wine the test script maps it to a pseudo-terminal.
std::string TestPortName()
{
    char name[64];
    const DWORD length = GetEnvironmentVariableA("KAVRO_TEST_COM_PORT", name, sizeof name);
    if (length == 0 || length >= sizeof name)
        return {};
    return name;
}

// Wine gives every open of a device its own handle; Windows' serial drivers
// refuse a second open of a port in use.
bool RunsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool PortOpens(std::int32_t portNumber)
{
    return kavro::OpenOsSerialLines(kavro::DefaultDevicePath(portNumber)) != nullptr;
}

std::string TempFilePath()
{
    char directory[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, directory) == 0 || GetTempFileNameA(directory, "kav", 0, path) == 0)
        return {};
    return path;
}

struct TPathCase {
    std::int32_t portNumber;
    const char* path;
};

void PrintTo(const TPathCase& c, std::ostream* os)
{
    *os << c.portNumber;
}

class WinDevicePathTest : public ::testing::TestWithParam<TPathCase> {};

TEST_P(WinDevicePathTest, UsesTheDeviceNamespace)
{
    EXPECT_EQ(kavro::DefaultDevicePath(GetParam().portNumber), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Table, WinDevicePathTest,
                         ::testing::Values(TPathCase{1, "\\\\.\\COM1"},
                                           TPathCase{9, "\\\\.\\COM9"},
                                           TPathCase{10, "\\\\.\\COM10"},
                                           TPathCase{256, "\\\\.\\COM256"},
                                           TPathCase{0, ""},
                                           TPathCase{-3, ""}));

TEST(WinSerialTest, PathsThatAreNoSerialPortAreRefused)
{
    EXPECT_EQ(kavro::OpenOsSerialLines("\\\\.\\COM200"), nullptr);
    EXPECT_EQ(kavro::OpenOsSerialLines(""), nullptr);
    EXPECT_EQ(kavro::OpenOsSerialLines("\\\\.\\NO-SUCH-DEVICE"), nullptr);
    EXPECT_EQ(kavro::OpenOsSerialLines("NUL"), nullptr);

    const std::string file = TempFilePath();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(kavro::OpenOsSerialLines(file), nullptr);
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

TEST(WinSerialTest, PortOpensAndClosesWithItsOwner)
{
    const std::string name = TestPortName();
    if (name.empty())
        GTEST_SKIP() << "KAVRO_TEST_COM_PORT names no port";
    const std::string path = "\\\\.\\" + name;
    auto lines = kavro::OpenOsSerialLines(path);
    ASSERT_NE(lines, nullptr) << path;
    // Line commands on an open port never fail loudly.
    lines->SetDTR(true);
    lines->SetDTR(true);
    lines->SetRTS(false);
    lines->SetBreak(true);
    lines->SetBreak(false);
    const std::uint32_t status = lines->GetModemStatus();
    if (RunsUnderWine()) {
        EXPECT_EQ(status, 0u) << "a pseudo-terminal has no modem lines to read";
    }
    lines.reset();
    EXPECT_NE(kavro::OpenOsSerialLines(path), nullptr) << "closed with its owner";
}

TEST(WinSerialTest, PortInUseGivesTheOpenMessage)
{
    const std::string name = TestPortName();
    if (name.empty())
        GTEST_SKIP() << "KAVRO_TEST_COM_PORT names no port";
    if (RunsUnderWine())
        GTEST_SKIP() << "wine does not hold devices exclusively";
    const std::int32_t portNumber = std::stoi(name.substr(3));
    kavro::TMemorySettings settings;
    kavro::TVirtualClock clock;
    const auto holder = OpenComPort(portNumber, settings, clock);
    try {
        const auto second = OpenComPort(portNumber, settings, clock);
        FAIL() << "opened twice";
    } catch (const kavro::Exception& e) {
        EXPECT_EQ(e.Message(), "Sériový port " + name + " nelze otevřít: port používá jiný program");
    }
}

struct TMessageCase {
    std::int32_t portNumber;
    const char* message;
    bool opened; // a path was tried: the OS tells why it failed
};

void PrintTo(const TMessageCase& c, std::ostream* os)
{
    *os << c.portNumber;
}

class WinPortMessageTest : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(WinPortMessageTest, NamesTheComPort)
{
    const TMessageCase& c = GetParam();
    if (PortOpens(c.portNumber))
        GTEST_SKIP() << "COM" << c.portNumber << " exists on this machine";
    kavro::TMemorySettings settings;
    kavro::TVirtualClock clock;
    try {
        const auto port = OpenComPort(c.portNumber, settings, clock);
        FAIL() << "the port opened";
    } catch (const kavro::Exception& e) {
        // Wine makes every COM port but the test port a device that is no
        // serial port; on Windows these are not there.
        const std::string reason = RunsUnderWine() ? "zařízení není sériový port" : "takový port v systému není";
        EXPECT_EQ(e.Message(), c.opened ? c.message + (": " + reason) : std::string(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinPortMessageTest,
    ::testing::Values(TMessageCase{7, "Sériový port COM7 nelze otevřít", true},
                      TMessageCase{42, "Sériový port COM42 nelze otevřít", true},
                      TMessageCase{0, "Sériový port COM0 nelze otevřít: porty se číslují od 1", false},
                      TMessageCase{-1, "Sériový port COM-1 nelze otevřít: porty se číslují od 1", false}));

} // namespace
