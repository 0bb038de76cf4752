// The programming run, the unattended run, and the reset and erase buttons.

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QTest>

#include "core/exit_codes.h"
#include "core/interrupt.h"
#include "presenter/main_presenter.h"
#include "session/programming_session.h"
#include "session/status_texts.h"
#include "tests/app/window_test.h"

namespace kavro::test {
namespace {

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// What the window showed while the kit worked: each new status text, and the
// progress bar as the lines saw it.
struct TRunRecord {
    // A text is added when it differs from the one before it, so a status that stays through many
    // line changes counts once, while one that returns later is listed again.
    std::vector<QString> statuses;
    bool barHiddenWhileBusy = false;
    // Starts below the bar's lowest value, so a run in which the bar was not sampled at all shows
    // up as -1 and not as position 0.
    int highestPosition = -1;
    int maximum = -1;
};

class RunTest : public WindowTest {
protected:
    // The click runs the whole write before it returns, and the hook samples the window at the
    // line operations on the way. The hook holds a reference to the local record, so it is taken
    // off before the method returns. The last Observe picks up a status set after the final line
    // operation, which the hook cannot see.
    TRunRecord Record()
    {
        TRunRecord record;
        sim->lines->onOperation = [this, &record] { Observe(record); };
        form->btnWrite->click();
        sim->lines->onOperation = nullptr;
        Observe(record);
        return record;
    }

private:
    void Observe(TRunRecord& record)
    {
        const QString status = form->lbStatus->text();
        if (record.statuses.empty() || record.statuses.back() != status)
            record.statuses.push_back(status);
        // Statuses are recorded even with no run going on, but the bar is sampled during a run
        // alone: afterwards it is hidden, and its values would spoil the figures.
        if (!form->Running())
            return;
        // Once set, the flag stays set, so a single hidden moment is enough to fail the test.
        // "Probíhá zápis" and "Probíhá verifikace" share this first word, so one check covers both
        // phases.
        if (form->ProgressBar->isHidden())
            record.barHiddenWhileBusy = record.barHiddenWhileBusy || status.startsWith(Utf8("Probíhá"));
        // Keeping the highest value means that a bar starting again from 0 for the verification
        // does not lower it.
        record.highestPosition = std::max(record.highestPosition, form->ProgressBar->value());
        record.maximum = form->ProgressBar->maximum();
    }
};

struct TRunCase {
    const char* chip;
    bool verify;
    std::vector<const char*> statuses;
    bool mismatch;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the failing case
// instead of dumping the bytes of the structure.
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
    OpenThroughDialog(HexFile(QStringLiteral("p.hex"), program));
    window.cbVerifikace->setChecked(run.verify);

    const TRunRecord record = Record();

    std::vector<QString> expected;
    for (const char* status : run.statuses)
        expected.push_back(Utf8(status));
    EXPECT_EQ(record.statuses, expected);
    EXPECT_FALSE(record.barHiddenWhileBusy);
    EXPECT_EQ(record.maximum, 38);
    EXPECT_EQ(record.highestPosition, 37);
    EXPECT_TRUE(window.ProgressBar->isHidden());
    EXPECT_EQ(window.Image().Position(), 0);
    if (run.mismatch) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The read-back, inverted, differs at the first byte the file gives.
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromStdString(MismatchBoxText({TRunOutcome::Mismatch, 0x0003, 0x12, 0xED})));
        EXPECT_EQ(dialogs.boxes[0].icon, TMessageIcon::Error);
        EXPECT_EQ(dialogs.boxes[0].owner, &window);
    } else {
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    EXPECT_TRUE(dialogs.errors.empty());
    // The processor runs the new program; the window takes commands again.
    EXPECT_TRUE(sim->lines->rts.back().on);
    EXPECT_TRUE(window.btnWrite->isEnabled());
    EXPECT_TRUE(window.btnOpen->isEnabled());
    EXPECT_TRUE(window.cbVerifikace->isEnabled());
    // Every status text stays clear of the check box beside it.
    EXPECT_LT(window.lbStatus->geometry().right(), window.cbVerifikace->x());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunSequenceTest,
    ::testing::Values(
        TRunCase{"AT89S52", true, {StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)}, false},
        TRunCase{"AT89S52", false, {StatusText(TStatus::Writing), StatusText(TStatus::NotVerified)}, false}),
    [](const ::testing::TestParamInfo<TRunCase>& info) {
        return std::string(info.param.chip) + (info.param.verify ? "_Verified" : "_NotVerified");
    });

// No chip answered at start-up (data in stuck at 1 or at 0): the window
// names what it read, but Write and Erase refuse in the error box before a
// single line changes, and the status label keeps its text.
TEST_F(RunTest, WriteAndEraseRefuseWhenNoChipAnswers)
{
    for (const auto& [chip, name] : {std::pair{"none", "Procesor: 0xFFFFFF"}, std::pair{"none0", "Procesor: 0x000000"}}) {
        SCOPED_TRACE(chip);
        // The dialogs outlive the window of one pass, so the refusals of "none" would otherwise be
        // counted again for "none0".
        dialogs.errors.clear();
        TMainForm& window = MakeForm(chip);
        EXPECT_EQ(window.lbProcessor->text(), Utf8(name));
        std::vector<std::uint8_t> zeros(16, 0x00);
        OpenThroughDialog(HexFile(QStringLiteral("zeros.hex"), zeros));
        // Write has to be enabled here, or the click below would be dropped by Qt and the test
        // would pass without reaching the refusal.
        ASSERT_TRUE(window.btnWrite->isEnabled());
        // Making the window has already moved the lines to read the chip, so the counts are taken
        // after it. Equal counts later mean that neither click touched the lines.
        const std::size_t rtsChanges = sim->lines->rts.size();
        const std::int64_t pulses = sim->lines->clockPulses;

        window.btnWrite->click();
        window.btnChipErase->click();

        const QString refusal = QString::fromUtf8(kNoChipMessage) + QStringLiteral(".");
        // One refusal comes from Write and one from Erase, both with the same text.
        EXPECT_EQ(dialogs.errors, (std::vector<QString>{refusal, refusal}));
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(sim->lines->clockPulses, pulses);
        EXPECT_EQ(sim->lines->rts.size(), rtsChanges);
        EXPECT_EQ(window.lbStatus->text(), QString());
        EXPECT_TRUE(window.ProgressBar->isHidden());
        EXPECT_TRUE(window.btnWrite->isEnabled());
        CloseForm();
    }
}

// The interrupt flag (raised by a signal) in the middle of a run: the run
// stops before its next instruction with the processor released, the status
// label says so, no box waits for an answer, and the window then closes for
// the signal without its close notice, saving "Verifikace" as usual.
TEST_F(RunTest, InterruptedRunStopsAndTheWindowClosesWithoutItsNotice)
{
    TMainForm& window = MakeForm();
    window.show();
    TInterruptFlag flag;
    // The kit is given a pointer and looks at the flag during the run, so the flag has to outlive
    // the click below.
    sim->kit->SetInterruptFlag(&flag);
    // Every byte has the same value and differs from erased flash (0xFF), so counting 0x5A in the
    // flash gives the number of bytes programmed before the stop.
    std::vector<std::uint8_t> program(40, 0x5A);
    OpenThroughDialog(HexFile(QStringLiteral("p.hex"), program));
    sim->lines->onOperation = [&] {
        // The bar stays at 10 for several line operations; the second condition raises the flag at
        // the first of them, which fixes the byte at which the run stops.
        if (window.ProgressBar->value() == 10 && !flag.Raised())
            flag.Raise(SIGTERM);
    };
    window.btnWrite->click();
    sim->lines->onOperation = nullptr;

    EXPECT_TRUE(window.Interrupted());
    EXPECT_EQ(window.lbStatus->text(), QString::fromUtf8(kInterruptedMessage) + QStringLiteral("."));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(sim->lines->rts.back().on) << "the processor runs";
    flag.Clear(); // for the test's own read of the flash
    // Reading all 40 bytes shows the untouched rest as well: bytes 0 to 11 hold 0x5A, which makes
    // 12.
    const std::vector<std::uint8_t> flash = Flash(40);
    // The flag went up at byte 11's first line change: that instruction is
    // finished, no other is sent.
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), 12);

    window.CloseForSignal();
    PumpUntilClosed();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(dialogs.boxes.empty()) << "no close notice";
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));
}

// Escape during a run asks whether to stop it; "Ano" stops it before its
// next instruction, the chip runs again, and a box says what it holds.
TEST_F(RunTest, EscapeDuringARunStopsItAtTheNextInstruction)
{
    TMainForm& window = MakeForm();
    window.show();
    std::vector<std::uint8_t> program(40, 0x5A);
    OpenThroughDialog(HexFile(QStringLiteral("p.hex"), program));
    dialogs.answerYes = true;
    std::int64_t pulsesWhenAsked = -1;
    dialogs.onBox = [&] {
        if (pulsesWhenAsked < 0)
            pulsesWhenAsked = sim->lines->clockPulses;
    };
    bool pressed = false;
    sim->lines->onOperation = [&] {
        if (window.ProgressBar->value() == 10 && !pressed) {
            pressed = true;
            QTest::keyClick(&window, Qt::Key_Escape);
        }
    };
    window.btnWrite->click();
    sim->lines->onOperation = nullptr;
    dialogs.onBox = nullptr;

    EXPECT_EQ(dialogs.questions, std::vector<QString>{Utf8(kStopQuestionText)});
    EXPECT_LE(sim->lines->clockPulses - pulsesWhenAsked, 32) << "one instruction at most";
    EXPECT_TRUE(sim->lines->rts.back().on) << "the processor runs";
    EXPECT_EQ(window.lbStatus->text(), Utf8(kStoppedText));
    EXPECT_LT(window.lbStatus->geometry().right(), window.cbVerifikace->x());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(kInterruptedMessage) + QStringLiteral("."));
    EXPECT_TRUE(window.btnWrite->isEnabled());
    // Asked at byte 11's first line change: that instruction is finished,
    // no other is sent.
    const std::vector<std::uint8_t> flash = Flash(40);
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), 12);
}

TEST_F(RunTest, OtherCommandsWaitForTheRun)
{
    TMainForm& window = MakeForm();
    OpenThroughDialog(HexFile(QStringLiteral("p.hex"), {0x01, 0x02, 0x03}));
    const int opened = dialogs.openCount;
    const std::uint64_t slept = sim->clock.SleptMs();
    const std::int64_t pulses = sim->lines->clockPulses;
    bool tried = false;
    std::vector<bool> enabledDuringRun;
    sim->lines->onOperation = [&] {
        if (window.lbStatus->text() == Utf8(StatusText(TStatus::Writing)) && !tried) {
            tried = true;
            for (QWidget* control : {static_cast<QWidget*>(window.btnWrite), static_cast<QWidget*>(window.btnOpen),
                                     static_cast<QWidget*>(window.btnReset),
                                     static_cast<QWidget*>(window.btnChipErase),
                                     static_cast<QWidget*>(window.cbVerifikace)})
                enabledDuringRun.push_back(control->isEnabled());
            window.btnWrite->click();
            window.btnOpen->click();
            window.btnReset->click();
            window.btnChipErase->click();
            window.cbVerifikace->click();
        }
    };
    window.btnWrite->click();
    sim->lines->onOperation = nullptr;

    EXPECT_TRUE(tried);
    EXPECT_EQ(enabledDuringRun, std::vector<bool>(5, false));
    EXPECT_EQ(dialogs.openCount, opened);
    const std::uint64_t sleptInRun = sim->clock.SleptMs() - slept;
    const std::int64_t pulsesInRun = sim->lines->clockPulses - pulses;
    EXPECT_TRUE(window.cbVerifikace->isChecked());
    EXPECT_EQ(window.lbStatus->text(), Utf8(StatusText(TStatus::WriteOk)));
    for (QWidget* control : {static_cast<QWidget*>(window.btnWrite), static_cast<QWidget*>(window.btnOpen),
                             static_cast<QWidget*>(window.btnReset), static_cast<QWidget*>(window.btnChipErase),
                             static_cast<QWidget*>(window.cbVerifikace)})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();

    // Nothing else reached the lines: a run on its own does the same.
    const std::uint64_t sleptBefore = sim->clock.SleptMs();
    const std::int64_t pulsesBefore = sim->lines->clockPulses;
    window.btnWrite->click();
    EXPECT_EQ(sim->clock.SleptMs() - sleptBefore, sleptInRun);
    EXPECT_EQ(sim->lines->clockPulses - pulsesBefore, pulsesInRun);
}

TEST_F(RunTest, CloseDuringTheRunWaitsForItsEnd)
{
    TMainForm& window = MakeForm();
    window.show();
    OpenThroughDialog(HexFile(QStringLiteral("p.hex"), {0x01, 0x02, 0x03}));
    bool asked = false;
    bool visibleAfterAsking = false;
    QString statusAfterAsking;
    bool statusClearOfTheCheckBox = false;
    sim->lines->onOperation = [&] {
        if (!asked && window.lbStatus->text() == Utf8(StatusText(TStatus::Writing))) {
            asked = true;
            window.close();
            visibleAfterAsking = window.isVisible();
            statusAfterAsking = window.lbStatus->text();
            statusClearOfTheCheckBox = window.lbStatus->geometry().right() < window.cbVerifikace->x();
        }
    };
    window.btnWrite->click();
    sim->lines->onOperation = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(visibleAfterAsking);
    // The status line says why the window stays.
    EXPECT_EQ(statusAfterAsking, Utf8(kCloseDeferredText));
    EXPECT_TRUE(statusClearOfTheCheckBox);
    EXPECT_EQ(window.lbStatus->text(), Utf8(StatusText(TStatus::WriteOk)));

    PumpUntilClosed();
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
}

TEST_F(RunTest, UnattendedRunProgramsTheFileAndCloses)
{
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x00, 0x80, 0xFE};
    const QString path = HexFile(QStringLiteral("blink me.hex"), program);
    TMainForm& window = MakeForm("AT89S52", path.toStdString());
    window.show();
    PumpUntilClosed();

    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(dialogs.errors.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
    EXPECT_EQ(window.lbFileName->text(), Utf8("Soubor: ") + path);
    EXPECT_EQ(window.lbStatus->text(), Utf8(StatusText(TStatus::WriteOk)));
    EXPECT_EQ(Flash(5), program);
    EXPECT_EQ(window.ExitCode(), kExitOk);
}

// With no chip answering the refusal is shown and the window closes after
// the operator's answer: the program ends as kavro-cli's write does.
TEST_F(RunTest, UnattendedRunWithoutAChipEndsWithTheWriteErrorCode)
{
    const QString path = HexFile(QStringLiteral("p.hex"), {0x01, 0x02});
    TMainForm& window = MakeForm("none", path.toStdString());
    window.show();
    PumpUntilClosed();

    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(dialogs.errors, std::vector<QString>{QString::fromUtf8(kNoChipMessage) + QStringLiteral(".")});
    EXPECT_EQ(window.ExitCode(), kExitWriteError);
}

TEST_F(RunTest, UnattendedRunThatCannotLoadStaysOpen)
{
    const QString path = dir.filePath(QStringLiteral("missing.hex"));
    TMainForm& window = MakeForm("AT89S52", path.toStdString());
    window.show();
    PumpUntilClosed();
    window.activateWindow();
    PumpUntilClosed();

    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].endsWith(QStringLiteral("missing.hex.\nSoubor neexistuje.")));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(window.lbFileName->text(), QString());
    EXPECT_EQ(window.lbFileSize->text(), QString());
    EXPECT_FALSE(window.btnWrite->isEnabled());
    EXPECT_EQ(window.lbStatus->text(), QString());
    EXPECT_EQ(window.ExitCode(), kExitUsage);
}

// "kavro --open FILE": the window shows the file loaded and waits; nothing
// reaches the chip until Write is pressed. "kavro --settings" asks for the
// settings window.
TEST_F(RunTest, OpenAndSettingsSwitchesProgramNothing)
{
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x00, 0x80, 0xFE};
    const QString path = HexFile(QStringLiteral("blink me.hex"), program);
    TMainForm& window = MakeForm("AT89S52", TWindowStart{TStartMode::Open, path.toStdString()});
    // Taken after the window has read the chip, so that reading is not mistaken for programming.
    const std::int64_t pulses = sim->lines->clockPulses;
    window.show();
    // The window is expected to stay open; pumping the events still gives a run started by mistake
    // the time to show itself.
    PumpUntilClosed();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.lbFileName->text(), Utf8("Soubor: ") + path);
    EXPECT_EQ(window.lbFileSize->text(), Utf8("Délka souboru: 5 B"));
    EXPECT_TRUE(window.btnWrite->isEnabled());
    EXPECT_EQ(window.lbStatus->text(), QString());
    EXPECT_EQ(sim->lines->clockPulses, pulses);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.errors.empty());
    CloseForm();

    int asked = 0;
    // The handler is attached after the window is made and before it is shown, and it is still
    // called: the request waits until then and is made once.
    MakeForm("AT89S52", TWindowStart{TStartMode::Settings, {}}).onOpenSettings = [&asked] { ++asked; };
    form->show();
    PumpUntilClosed();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form->isVisible());
}

// The first start's pointer at the settings window's check fits the status
// line beside the check box.
TEST_F(RunTest, FirstSlowStartPointsAtTheCheckInTheStatusLine)
{
    firstStart = true;
    TMainForm& window = MakeForm();
    window.show();
    EXPECT_EQ(window.lbStatus->text(), Utf8(kFasterHintText));
    EXPECT_LT(window.lbStatus->geometry().right(), window.cbVerifikace->x());
}

TEST_F(RunTest, EraseOfALockedChipClearsTheNotice)
{
    MakeForm("AT89S51,lock=4");
    ASSERT_EQ(form->lbStatus->text(), Utf8(StatusText(TStatus::ProbablyLocked)));
    form->btnChipErase->click();
    EXPECT_EQ(form->lbStatus->text(), Utf8("Flash smazána"));
    EXPECT_EQ(form->lbProcessor->text(), Utf8("Procesor: AT89S51"));
}

} // namespace
} // namespace kavro::test
