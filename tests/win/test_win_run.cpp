// The Win32 window's programming run, unattended run, reset and erase: the
// real window on the simulated kit, pressed with BM_CLICK and read back
// through its controls while the kit works.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "presenter/main_presenter.h"
#include "session/programming_session.h"
#include "session/status_texts.h"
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

    // Record: the chip's answers read inverted once the verify has begun.
    bool corruptReadBack = false;

private:
    void Observe(TRunRecord& record)
    {
        const std::string status = Text(form->lbStatus);
        lines->invertData = corruptReadBack && status == StatusText(TStatus::Verifying);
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
    const char* label;
    bool verify;
    std::vector<const char*> statuses;
    bool mismatch; // the read-back differs from the image
};

void PrintTo(const TRunCase& c, std::ostream* out)
{
    *out << c.label;
}

class RunSequenceTest : public RunTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(RunSequenceTest, StatusSequenceAndOutcome)
{
    const TRunCase& run = GetParam();
    TMainForm& window = MakeForm();
    std::vector<std::uint8_t> program(40, 0xFF);
    program[3] = 0x12;
    program[20] = 0x34;
    program[37] = 0x56;
    OpenThroughDialog(HexFile("p.hex", program));
    if (!run.verify)
        Click(window.cbVerifikace);
    corruptReadBack = run.mismatch;

    const TRunRecord record = Record();

    EXPECT_EQ(record.statuses, std::vector<std::string>(run.statuses.begin(), run.statuses.end()));
    EXPECT_FALSE(record.barHiddenWhileBusy);
    EXPECT_EQ(record.maximum, 38);
    EXPECT_EQ(record.highestPosition, 37);
    EXPECT_FALSE(BarShown(window.ProgressBar));
    EXPECT_EQ(window.Image().Position(), 0);
    if (run.mismatch) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The read-back, inverted, differs at the first byte the file gives.
        EXPECT_EQ(dialogs.boxes[0].text, MismatchBoxText({TRunOutcome::Mismatch, 0x0003, 0x12, 0xED}));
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
        TRunCase{"Verified", true, {StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)}, false},
        TRunCase{"NotVerified", false, {StatusText(TStatus::Writing), StatusText(TStatus::NotVerified)}, false},
        TRunCase{"ReadBackDiffers", true, {StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteError)}, true}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.label); });

// No chip answered at start-up (data in stuck at 1 or at 0): the window
// names what it read, but Write and Erase refuse in the error box before a
// single line changes or the clock is waited on, and the status label and
// the loaded file stay as they were.
TEST_F(RunTest, WriteAndEraseRefuseWhenNoChipAnswers)
{
    for (const auto& [chip, name] : {std::pair{"none", "Procesor: 0xFFFFFF"}, std::pair{"none0", "Procesor: 0x000000"}}) {
        SCOPED_TRACE(chip);
        dialogs.errors.clear();
        TMainForm& window = MakeForm(chip);
        EXPECT_EQ(Text(window.lbProcessor), name);
        // Zeros: with the data line stuck at 0 they would read back equal.
        OpenThroughDialog(HexFile("zeros.hex", std::vector<std::uint8_t>(16, 0x00)));
        ASSERT_TRUE(IsWindowEnabled(window.btnWrite));
        const std::size_t rtsChanges = lines->rts.size();
        const std::int64_t pulses = lines->clockPulses;
        const std::uint64_t slept = clock.SleptMs();
        bool touched = false;
        lines->onOperation = [&touched] { touched = true; };

        Click(window.btnWrite);
        Click(window.btnChipErase);
        lines->onOperation = nullptr;

        const std::string refusal = std::string(kNoChipMessage) + ".";
        EXPECT_EQ(dialogs.errors, (std::vector<std::string>{refusal, refusal}));
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(touched);
        EXPECT_EQ(lines->clockPulses, pulses);
        EXPECT_EQ(lines->rts.size(), rtsChanges);
        EXPECT_EQ(clock.SleptMs(), slept);
        EXPECT_EQ(Text(window.lbStatus), "");
        EXPECT_EQ(Text(window.lbProcessor), name);
        EXPECT_FALSE(BarShown(window.ProgressBar));
        for (HWND control : Commands())
            EXPECT_TRUE(IsWindowEnabled(control)) << Text(control);
        CloseForm();
    }
}

TEST_F(RunTest, EraseOfALockedChipClearsTheNotice)
{
    MakeForm("AT89S51,lock=4");
    ASSERT_EQ(Text(form->lbStatus), StatusText(TStatus::ProbablyLocked));
    Click(form->btnChipErase);
    EXPECT_EQ(Text(form->lbStatus), "Flash smazána");
    EXPECT_EQ(Text(form->lbProcessor), "Procesor: AT89S51");
    EXPECT_EQ(ToolTipText(form->ProcessorToolTip, form->lbProcessor), "");
    EXPECT_TRUE(dialogs.errors.empty());
    // Unlocked: a second erase says the same.
    Click(form->btnChipErase);
    EXPECT_EQ(Text(form->lbStatus), "Flash smazána");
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
        if (tried || Text(window.lbStatus) != StatusText(TStatus::Writing))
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
    EXPECT_EQ(Text(window.lbStatus), StatusText(TStatus::WriteOk));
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
    std::string statusAfterAsking;
    bool statusClearOfTheCheckBox = false;
    lines->onOperation = [&] {
        if (!asked && Text(window.lbStatus) == StatusText(TStatus::Writing)) {
            asked = true;
            SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
            visibleAfterAsking = IsWindowVisible(window.Handle()) != FALSE;
            statusAfterAsking = Text(window.lbStatus);
            RECT status;
            RECT checkBox;
            GetWindowRect(window.lbStatus, &status);
            GetWindowRect(window.cbVerifikace, &checkBox);
            statusClearOfTheCheckBox = status.right < checkBox.left;
        }
    };
    Click(window.btnWrite);
    lines->onOperation = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(visibleAfterAsking);
    // The status line says why the window stays.
    EXPECT_EQ(statusAfterAsking, kCloseDeferredText);
    EXPECT_TRUE(statusClearOfTheCheckBox);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Text(window.lbStatus), StatusText(TStatus::WriteOk));

    EXPECT_TRUE(PumpUntilClosed());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
}

// Escape during a run asks whether to stop it; "Ano" stops it before its
// next instruction, the chip runs again, and a box says what it holds.
TEST_F(RunTest, EscapeDuringARunStopsItAtTheNextInstruction)
{
    TMainForm& window = MakeForm();
    window.Show();
    PumpUntilClosed();
    OpenThroughDialog(HexFile("p.hex", std::vector<std::uint8_t>(40, 0x5A)));
    dialogs.answerYes = true;
    std::int64_t pulsesWhenAsked = -1;
    dialogs.onQuestion = [&] { pulsesWhenAsked = lines->clockPulses; };
    bool pressed = false;
    lines->onOperation = [&] {
        if (!pressed && SendMessageW(window.ProgressBar, PBM_GETPOS, 0, 0) == 10) {
            pressed = true;
            PostMessageW(GetFocus() != nullptr ? GetFocus() : window.Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        }
    };
    Click(window.btnWrite);
    lines->onOperation = nullptr;
    dialogs.onQuestion = nullptr;

    EXPECT_EQ(dialogs.questions, std::vector<std::string>{kStopQuestionText});
    EXPECT_LE(lines->clockPulses - pulsesWhenAsked, 32) << "one instruction at most";
    EXPECT_TRUE(lines->rts.back().on) << "the processor runs";
    EXPECT_EQ(Text(window.lbStatus), kStoppedText);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, std::string(kInterruptedMessage) + ".");
    EXPECT_NE(IsWindowEnabled(window.btnWrite), FALSE);
    const std::vector<std::uint8_t> flash = Flash(40);
    const auto written = std::count(flash.begin(), flash.end(), 0x5A);
    EXPECT_GE(written, 11);
    EXPECT_LT(written, 40);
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
    EXPECT_EQ(Text(window.lbStatus), StatusText(TStatus::WriteOk));
    EXPECT_EQ(Flash(5), program);
}

// "kavro.exe --open FILE" (the context menu's "Otevřít v KAVRO"): the
// window shows the file loaded and waits; nothing reaches the chip until
// Write is pressed. "kavro.exe --settings" asks for the settings window.
TEST_F(RunTest, OpenAndSettingsSwitchesProgramNothing)
{
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x00, 0x80, 0xFE};
    const std::string path = HexFile("blink me.hex", program);
    TMainForm& window = MakeForm("AT89S52", TWindowStart{TStartMode::Open, path});
    const std::int64_t pulses = lines->clockPulses;
    window.Show();
    EXPECT_FALSE(PumpUntilClosed());
    EXPECT_FALSE(window.Closed());
    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + path);
    EXPECT_EQ(Text(window.lbFileSize), "Délka souboru: 5 B");
    EXPECT_TRUE(IsWindowEnabled(window.btnWrite));
    EXPECT_EQ(Text(window.lbStatus), "");
    EXPECT_EQ(lines->clockPulses, pulses);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.errors.empty());
    Click(window.btnWrite);
    EXPECT_EQ(Flash(5), program);
    CloseForm();

    int asked = 0;
    MakeForm("AT89S52", TWindowStart{TStartMode::Settings, {}}).onOpenSettings = [&asked] { ++asked; };
    form->Show();
    PumpUntilClosed();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(form->Closed());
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
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Cannot open file " + path + ".\nSoubor neexistuje."});
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Text(window.lbFileName), "");
    EXPECT_EQ(Text(window.lbFileSize), "");
    EXPECT_FALSE(IsWindowEnabled(window.btnWrite));
    EXPECT_EQ(Text(window.lbStatus), "");
    EXPECT_EQ(GetFocus(), window.btnReset);
}

} // namespace
} // namespace kavro::win32::test
