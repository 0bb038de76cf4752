// The Win32 window's programming run, unattended run, reset and erase: the
// real window on the simulated kit, pressed with BM_CLICK and read back
// through its controls while the kit works.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

bool BarShown(HWND bar)
{
    return (GetWindowLongPtrW(bar, GWL_STYLE) & WS_VISIBLE) != 0;
}

// What the window showed while the kit worked: each new status text, and the
// progress bar as the lines saw it.
struct TRunRecord {
    std::vector<std::string> statuses;
    bool barHiddenWhileBusy = false;
    int highestPosition = -1;
    int maximum = -1;
};

class RunTest : public WindowTest {
protected:
    TRunRecord Record()
    {
        TRunRecord record;
        lines->onOperation = [this, &record] { Observe(record); };
        Click(form->btnWrite);
        lines->onOperation = nullptr;
        Observe(record);
        return record;
    }

    std::vector<HWND> Commands() const
    {
        return {form->btnWrite, form->btnOpen, form->btnReset, form->btnChipErase, form->cbVerifikace};
    }

private:
    void Observe(TRunRecord& record)
    {
        const std::string status = Text(form->lbStatus);
        if (record.statuses.empty() || record.statuses.back() != status)
            record.statuses.push_back(status);
        if (!form->Running())
            return;
        if (!BarShown(form->ProgressBar))
            record.barHiddenWhileBusy = record.barHiddenWhileBusy || status.starts_with("Probíhá");
        record.highestPosition =
            std::max(record.highestPosition, static_cast<int>(SendMessageW(form->ProgressBar, PBM_GETPOS, 0, 0)));
        record.maximum = static_cast<int>(SendMessageW(form->ProgressBar, PBM_GETRANGE, FALSE, 0));
    }
};

struct TRunCase {
    const char* chip;
    bool verify;
    std::vector<const char*> statuses;
    bool mismatch;
};

void PrintTo(const TRunCase& c, std::ostream* out)
{
    *out << c.chip << (c.verify ? " verified" : " not verified");
}

class RunSequenceTest : public RunTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(RunSequenceTest, StatusSequenceAndOutcome)
{
    const TRunCase& run = GetParam();
    TMainForm& window = MakeForm(run.chip);
    std::vector<std::uint8_t> program(40, 0xFF);
    program[3] = 0x12;
    program[20] = 0x34;
    program[37] = 0x56;
    OpenThroughDialog(HexFile("p.hex", program));
    if (!run.verify)
        Click(window.cbVerifikace);

    const TRunRecord record = Record();

    EXPECT_EQ(record.statuses, std::vector<std::string>(run.statuses.begin(), run.statuses.end()));
    EXPECT_FALSE(record.barHiddenWhileBusy);
    EXPECT_EQ(record.maximum, 38);
    EXPECT_EQ(record.highestPosition, 37);
    EXPECT_FALSE(BarShown(window.ProgressBar));
    EXPECT_EQ(window.Image().Position(), 0);
    if (run.mismatch) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "Chyba zápisu");
        EXPECT_EQ(dialogs.boxes[0].icon, TMessageIcon::Error);
        EXPECT_EQ(dialogs.boxes[0].owner, window.Handle());
    } else {
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    EXPECT_TRUE(dialogs.errors.empty());
    // The processor runs the new program; the window takes commands again.
    EXPECT_TRUE(lines->rts.back().on);
    for (HWND control : Commands())
        EXPECT_TRUE(IsWindowEnabled(control)) << Text(control);
    // Every status text stays clear of the check box beside it.
    RECT status;
    RECT checkBox;
    GetWindowRect(window.lbStatus, &status);
    GetWindowRect(window.cbVerifikace, &checkBox);
    EXPECT_LT(status.right, checkBox.left);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunSequenceTest,
    ::testing::Values(
        TRunCase{"AT89S52", true, {"Probíhá zápis", "Probíhá verifikace", "Zápis O.K."}, false},
        TRunCase{"AT89S52", false, {"Probíhá zápis", "Verifikace neprovedena"}, false},
        // No chip: the data line stays idle and reads back as 0xFF.
        TRunCase{"none", true, {"Probíhá zápis", "Probíhá verifikace", "Chyba zápisu"}, true},
        TRunCase{"none", false, {"Probíhá zápis", "Verifikace neprovedena"}, false}),
    [](const ::testing::TestParamInfo<TRunCase>& info) {
        return std::string(info.param.chip) + (info.param.verify ? "_Verified" : "_NotVerified");
    });

TEST_F(RunTest, WrittenImageIsInTheChip)
{
    MakeForm();
    std::vector<std::uint8_t> program(300);
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<std::uint8_t>(i * 7 + 1);
    program[100] = 0xFF;
    OpenThroughDialog(HexFile("p.hex", program));
    Click(form->btnWrite);
    EXPECT_EQ(Text(form->lbStatus), "Zápis O.K.");
    EXPECT_EQ(Flash(300), program);
}

// Erased or empty images: only the programming-enable, erase and second
// programming-enable instructions cross the lines (3 x 4 bytes of 8 bits).
TEST_F(RunTest, NothingToWriteInErasedOrEmptyImages)
{
    const std::pair<const char*, std::string> images[] = {{"erased.bin", std::string(64, '\xFF')},
                                                          {"empty.bin", std::string()}};
    MakeForm();
    for (const auto& [name, bytes] : images) {
        OpenThroughDialog(File(name, bytes));
        const std::int64_t pulses = lines->clockPulses;
        const TRunRecord record = Record();
        EXPECT_EQ(lines->clockPulses - pulses, 3 * 4 * 8) << name;
        EXPECT_EQ(record.statuses.back(), "Zápis O.K.") << name;
        EXPECT_EQ(record.maximum, static_cast<int>(bytes.size())) << name;
        EXPECT_EQ(record.highestPosition, 0) << name;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The run handles the window's messages while it works: commands that
// arrive meanwhile, from the mouse or the keyboard, must not start a second
// sequence on the lines.
TEST_F(RunTest, OtherCommandsWaitForTheRun)
{
    TMainForm& window = MakeForm();
    OpenThroughDialog(HexFile("p.hex", {0x01, 0x02, 0x03}));
    const int opened = dialogs.openCount;
    const std::uint64_t slept = clock.SleptMs();
    const std::int64_t pulses = lines->clockPulses;
    bool tried = false;
    std::vector<bool> enabledDuringRun;
    lines->onOperation = [&] {
        if (tried || Text(window.lbStatus) != "Probíhá zápis")
            return;
        tried = true;
        for (HWND control : Commands())
            enabledDuringRun.push_back(IsWindowEnabled(control) != FALSE);
        // Clicks on disabled buttons are lost; WM_COMMAND as a keyboard
        // accelerator or another program would send it is not.
        for (HWND control : Commands()) {
            Click(control);
            PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                         reinterpret_cast<LPARAM>(control));
        }
    };
    Click(window.btnWrite);
    lines->onOperation = nullptr;
    DrainMessages(); // whatever the run left in the queue

    EXPECT_TRUE(tried);
    EXPECT_EQ(enabledDuringRun, std::vector<bool>(5, false));
    EXPECT_EQ(dialogs.openCount, opened);
    const std::uint64_t sleptInRun = clock.SleptMs() - slept;
    const std::int64_t pulsesInRun = lines->clockPulses - pulses;
    EXPECT_EQ(SendMessageW(window.cbVerifikace, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(Text(window.lbStatus), "Zápis O.K.");
    for (HWND control : Commands())
        EXPECT_TRUE(IsWindowEnabled(control)) << Text(control);

    // Nothing else reached the lines: a run on its own does the same.
    const std::uint64_t sleptBefore = clock.SleptMs();
    const std::int64_t pulsesBefore = lines->clockPulses;
    Click(window.btnWrite);
    EXPECT_EQ(clock.SleptMs() - sleptBefore, sleptInRun);
    EXPECT_EQ(lines->clockPulses - pulsesBefore, pulsesInRun);
}

TEST_F(RunTest, CloseDuringTheRunWaitsForItsEnd)
{
    TMainForm& window = MakeForm();
    window.Show();
    PumpUntilClosed();
    OpenThroughDialog(HexFile("p.hex", {0x01, 0x02, 0x03}));
    bool asked = false;
    bool visibleAfterAsking = false;
    lines->onOperation = [&] {
        if (!asked && Text(window.lbStatus) == "Probíhá zápis") {
            asked = true;
            SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
            visibleAfterAsking = IsWindowVisible(window.Handle()) != FALSE;
        }
    };
    Click(window.btnWrite);
    lines->onOperation = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(visibleAfterAsking);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Text(window.lbStatus), "Zápis O.K.");

    EXPECT_TRUE(PumpUntilClosed());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
}

TEST_F(RunTest, UnattendedRunProgramsTheFileAndCloses)
{
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x00, 0x80, 0xFE};
    const std::string path = HexFile("blink me.hex", program);
    TMainForm& window = MakeForm("AT89S52", path);
    window.Show();
    EXPECT_TRUE(PumpUntilClosed());

    EXPECT_TRUE(window.Closed());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    EXPECT_TRUE(dialogs.errors.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + path);
    EXPECT_EQ(Text(window.lbStatus), "Zápis O.K.");
    EXPECT_EQ(Flash(5), program);
}

TEST_F(RunTest, UnattendedRunThatCannotLoadStaysOpen)
{
    const std::string path = dir.Path("missing.hex");
    TMainForm& window = MakeForm("AT89S52", path);
    window.Show();
    PumpUntilClosed();
    // Coming back to the window does not try the file again.
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    PumpUntilClosed();

    EXPECT_FALSE(window.Closed());
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Cannot open file " + path + "."});
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Text(window.lbFileName), "");
    EXPECT_EQ(Text(window.lbFileSize), "");
    EXPECT_FALSE(IsWindowEnabled(window.btnWrite));
    EXPECT_EQ(Text(window.lbStatus), "");
    EXPECT_EQ(GetFocus(), window.btnReset);
}

TEST_F(RunTest, ResetHoldsTheProcessorFor200Ms)
{
    MakeForm();
    const std::size_t before = lines->rts.size();
    const std::int64_t pulses = lines->clockPulses;
    Click(form->btnReset);
    const std::vector<TProbeLines::TLevel> levels(lines->rts.begin() + static_cast<std::ptrdiff_t>(before),
                                                  lines->rts.end());
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_TRUE(levels[0].on);
    EXPECT_FALSE(levels[1].on);
    EXPECT_TRUE(levels[2].on);
    EXPECT_GE(levels[2].ns - levels[1].ns, 200'000'000);
    EXPECT_EQ(lines->clockPulses, pulses);
    EXPECT_EQ(Text(form->lbStatus), "");
}

TEST_F(RunTest, ChipEraseClearsTheFlashAndReleasesTheProcessor)
{
    MakeForm();
    TMemoryStream program;
    const std::vector<std::uint8_t> bytes{0x00, 0x12, 0x34, 0x56};
    program.Write(bytes.data(), bytes.size());
    kit->ProgrammingEnable();
    kit->WriteImage(program, {});
    ASSERT_EQ(Flash(4), bytes);

    Click(form->btnChipErase);

    EXPECT_TRUE(lines->rts.back().on);
    EXPECT_EQ(Text(form->lbStatus), "");
    EXPECT_EQ(Flash(4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
} // namespace kavro::win32::test
