// The FTDI bit-bang path on Windows: ftd2xx.dll loaded at run time, here a
// stand-in for it (fake_ftd2xx.cpp, in the ftd2xx folder beside the test)
// with the fake adapter and the simulated kit behind it.

#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/ftdi_d2xx.h"
#include "link/ftdi_lines.h"
#include "link/kit_interface.h"
#include "sim/sim_kit.h"
#include "tests/ftdi/fake_ftdi.h"

namespace kavro {
namespace {

using fake_ftdi::TFakeAdapter;
using fake_ftdi::TFakeState;

// Makes the stand-in findable (the folder beside the test) and plugs the
// adapter in.
class WinFtdi : public ::testing::Test {
protected:
    // The adapter comes by value, so the clock and tick settings made here stay out of the
    // caller's copy, and a later change to that copy needs another Plug to take effect.
    void Plug(TFakeAdapter adapter)
    {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path, length);
        // Cuts the test's file name at the last separator and appends the folder: C:\t\test.exe
        // becomes C:\t\ftd2xx.
        dir = dir.substr(0, dir.find_last_of(L"\\/")) + L"\\ftd2xx";
        // The setting holds for the whole process, so any later load by the bare DLL name searches
        // this folder too.
        ASSERT_TRUE(SetDllDirectoryW(dir.c_str()));
        FModule = LoadLibraryW(L"ftd2xx.dll");
        ASSERT_NE(FModule, nullptr);
        using TPlug = void (*)(const TFakeAdapter*);
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function pointer types.
        const auto plug = reinterpret_cast<TPlug>(reinterpret_cast<void*>(GetProcAddress(FModule, "KavroFakeFtdiPlug")));
        ASSERT_NE(plug, nullptr);
        adapter.clock = &clock;
        adapter.ticksPerBaud = 16;
        plug(&adapter);
    }
    // Needs a successful Plug first, since the export is looked up through FModule and called
    // without a check.
    TFakeState State()
    {
        using TState = void (*)(TFakeState*);
        const auto state = reinterpret_cast<TState>(reinterpret_cast<void*>(GetProcAddress(FModule, "KavroFakeFtdiState")));
        TFakeState result;
        state(&result);
        return result;
    }
    void TearDown() override
    {
        SetDllDirectoryW(nullptr);
        if (FModule != nullptr)
            FreeLibrary(FModule);
    }

    // A fixture member outlives the lines and kits that the test bodies build on it.
    TVirtualClock clock;
    HMODULE FModule = nullptr;
};

// Plug is not called, so this holds only on a machine where no real ftd2xx.dll can be found.
TEST_F(WinFtdi, WithoutTheDriverTheComPortIsUsedWithANote)
{
    std::string note;
    EXPECT_EQ(OpenD2xxDeviceOnCom(9, note), nullptr);
    EXPECT_EQ(note, "Ovladač FTDI (ftd2xx.dll) není nainstalován");
    try {
        OpenD2xxDevice("");
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Ovladač FTDI (ftd2xx.dll) není nainstalován: adaptér FTDI nelze otevřít");
    }
}

// Fast mode's opener of a COM port: without the driver, one line on the
// standard error and the COM port itself.
TEST_F(WinFtdi, FastModeGoesOnThroughTheComPortWithoutTheDriver)
{
    std::ostringstream note;
    // The buffer must be put back before note is destroyed; the catch below swallows the expected
    // refusal so that the restoring line is reached.
    std::streambuf* const err = std::cerr.rdbuf(note.rdbuf());
    try {
        OpenD2xxOrSerialLines("250", clock);
    } catch (const Exception&) {
        // No COM250 here: the serial port's own refusal.
    }
    std::cerr.rdbuf(err);
    EXPECT_EQ(note.str(), "Ovladač FTDI (ftd2xx.dll) není nainstalován: pokračuji přes sériový port COM250.\n");
}

TEST_F(WinFtdi, FindsTheAdapterOfTheComPortOrSaysWhyNot)
{
    TFakeAdapter adapter;
    adapter.comPort = 7;
    Plug(adapter);
    std::string note;
    // No match gives nullptr with an empty note, which tells this case apart from a missing driver
    // or a busy adapter.
    EXPECT_EQ(OpenD2xxDeviceOnCom(8, note), nullptr) << "another COM port: no FTDI adapter";
    EXPECT_EQ(note, "");
    EXPECT_NE(OpenD2xxDeviceOnCom(7, note), nullptr);

    adapter.busy = true;
    Plug(adapter);
    EXPECT_EQ(OpenD2xxDeviceOnCom(7, note), nullptr);
    EXPECT_EQ(note, "Adaptér FTDI používá jiný program");
}

TEST_F(WinFtdi, IdentifiesWritesAndVerifiesEveryChip)
{
    const char* names[] = {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TFakeAdapter adapter;
        adapter.chip = name;
        adapter.roundTripUs = 1000;
        Plug(adapter);
        auto lines = std::make_unique<TFtdiLines>(OpenD2xxDevice("KV000001"), clock);
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "ftdi:KV000001"), 0, clock, true);
        // The kit is never told the chip's name, so a match means it was detected through the
        // lines.
        EXPECT_EQ(kit.ProcessorName(), name);
        EXPECT_FALSE(State().syncMode && State().kit->Rst()) << "released after the start-up";

        std::vector<std::uint8_t> bytes(600);
        // Since 13 is odd, the values run through all 256 bytes before repeating (1, 14, 27, ...;
        // k = 20 gives 261, stored as 5), so data shifted by fewer than 256 addresses would not
        // match.
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<std::uint8_t>(k * 13 + 1);
        TMemoryStream image;
        image.Write(bytes.data(), bytes.size());
        kit.ProgrammingEnable();
        kit.ChipErase();
        kit.WriteImage(image, {});
        TMemoryStream read;
        kit.ReadBack(read, image, static_cast<std::int32_t>(bytes.size()), {});
        kit.SetResetLine(true);
        EXPECT_EQ(read.Bytes(), bytes);
        // Looks at the simulated flash directly: an error that writing and reading back share,
        // such as swapped bits, would cancel out in the comparison above.
        const auto flash = State().kit->Flash();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
        EXPECT_EQ(State().kit->Ignored(), 0u);
        EXPECT_EQ(State().kit->TimingViolations(), 0u);
    }
}

TEST_F(WinFtdi, AnAdapterUnpluggedMidRunIsAnError)
{
    TFakeAdapter adapter;
    // Must be high enough for the opening and ProgrammingEnable, which run outside the try, and
    // low enough to be reached within the 2048-byte write.
    adapter.vanishAfter = 200'000;
    Plug(adapter);
    auto lines = std::make_unique<TFtdiLines>(OpenD2xxDevice(""), clock);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "ftdi:"), 0, clock, true);
    TMemoryStream image;
    const std::vector<std::uint8_t> bytes(2048, 0x5A);
    image.Write(bytes.data(), bytes.size());
    kit.ProgrammingEnable();
    try {
        kit.WriteImage(image, {});
        ADD_FAILURE() << "the write went on";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("přestal odpovídat"), std::string::npos) << e.Message();
    }
}

} // namespace
} // namespace kavro
