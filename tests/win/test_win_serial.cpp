// The Windows serial backend: device paths, and a port that is not there.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/exception.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "settings/settings_store.h"

namespace {

bool DosDeviceExists(const std::string& name)
{
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

struct TPathCase {
    std::int32_t portNumber;
    const char* path;
};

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

TEST(WinSerialTest, MissingPortCannotBeOpened)
{
    EXPECT_EQ(kavro::OpenOsSerialLines("\\\\.\\COM200"), nullptr);
    EXPECT_EQ(kavro::OpenOsSerialLines(""), nullptr);
    EXPECT_EQ(kavro::OpenOsSerialLines("\\\\.\\NO-SUCH-DEVICE"), nullptr);
}

struct TMessageCase {
    std::int32_t portNumber;
    const char* message;
};

class WinPortMessageTest : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(WinPortMessageTest, NamesTheComPort)
{
    const TMessageCase& c = GetParam();
    if (c.portNumber > 0 && DosDeviceExists("COM" + std::to_string(c.portNumber)))
        GTEST_SKIP() << "COM" << c.portNumber << " exists on this machine";
    kavro::TMemorySettings settings;
    kavro::TVirtualClock clock;
    try {
        kavro::TSPort port(c.portNumber, settings, clock);
        FAIL() << "the port opened";
    } catch (const kavro::Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinPortMessageTest,
    ::testing::Values(TMessageCase{7, "Sériový port COM7 nelze otevřít"},
                      TMessageCase{42, "Sériový port COM42 nelze otevřít"},
                      TMessageCase{0, "Sériový port COM0 nelze otevřít"},
                      TMessageCase{-1, "Sériový port COM-1 nelze otevřít"}));

} // namespace
