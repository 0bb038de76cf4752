// The window's presenter, once for both toolkits: a fake view records what
// the window would show, on the simulated kit with a virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/exit_codes.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "core/messages.h"
#include "doctor/doctor.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "presenter/main_presenter.h"
#include "presenter/window_layout.h"
#include "session/programming_session.h"
#include "session/status_texts.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"
#include "tests/support/hex_writer.h"
#include "tests/support/probe_lines.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

// What a window would show: every label's text and the history of the
// status line, the controls' states, the bar, the boxes.
class TFakeView final : public IMainView {
public:
    // One message box as the presenter asked for it; the icon is kept beside the text, so a test
    // can tell an error box from the closing notice.
    struct TBox {
        std::string text;
        TMessageIcon icon;
    };

    // The controls start as the shared window layout gives them, so Enabled and Commands show the
    // layout's state for a control the presenter has not touched yet.
    TFakeView()
    {
        for (const TControlLayout& row : kWindowLayout)
            enabled[row.id] = row.enabled;
    }

    // Keeps the latest text of each label, but a history only for the status line, on which the
    // order of texts is tested.
    void SetText(TControlId label, const std::string& text) override
    {
        texts[label] = text;
        if (label != TControlId::lbStatus)
            return;
        // Repeats in a row collapse into one entry, while the first text is recorded even when
        // empty. Writing "", "" and then X leaves {"", X}, which is why the expected lists below
        // begin with an empty string.
        if (statuses.empty() || statuses.back() != text)
            statuses.push_back(text);
        // Called on every write of the status line, repeats included, and before SetText returns.
        // A test can thus change the simulated lines between the presenter's announcing a phase
        // and its starting it.
        if (onStatus)
            onStatus(text);
    }
    void SetTitle(const std::string& title) override { titles.push_back(title); }
    void SetHint(TControlId label, const std::string& hint) override { hints[label] = hint; }
    void EnableControl(TControlId control, bool on) override { enabled[control] = on; }
    // The control's name is ignored and a single flag kept, so the fake can follow one check box
    // only.
    void SetChecked(TControlId, bool on) override { checked = on; }
    void ShowProgressBar(bool shown) override { barShown = shown; }
    void SetProgressMaximum(std::int32_t value) override { maximum = value; }
    void SetProgress(std::int32_t value) override
    {
        position = value;
        // The peak is kept apart from the position, so a test can still read how far the bar went
        // if it is moved back later. It is not reset between runs.
        highestPosition = std::max(highestPosition, value);
    }
    void ProcessPendingMessages() override
    {
        // The tests' way into the middle of a run: whatever the hook calls reaches the presenter
        // while its write or verify is still on the stack, as a user's click would.
        if (onPending)
            onPending();
    }
    void RememberFocus() override { ++focusRemembered; }
    void RestoreFocus() override { ++focusRestored; }
    void Click(TControlId button) override
    {
        // A toolkit's click of a disabled button does nothing.
        if (!enabled[button])
            return;
        // Only the write button leads back into the presenter; a click of another enabled button
        // is accepted and does nothing. The presenter pointer must be set by then, which it is not
        // while the presenter's constructor runs.
        if (button == TControlId::btnWrite)
            presenter->btnWriteClick();
    }
    // An empty queue answers like a cancelled dialog, so a test of Cancel queues nothing. The
    // count tells whether the dialog was opened at all, whatever the answer was.
    std::optional<std::string> AskFileName() override
    {
        ++asked;
        if (fileAnswers.empty())
            return std::nullopt;
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    void ShowMessage(const std::string& text, TMessageIcon icon) override { boxes.push_back({text, icon}); }
    bool AskYesNo(const std::string& question) override
    {
        // The question is recorded and the hook called before the answer goes back, so a test can
        // note the state of the lines at the moment of asking.
        questions.push_back(question);
        if (onQuestion)
            onQuestion();
        return answerYes;
    }
    // Rethrowing is how the text is got out of an exception_ptr. The full stop is added here, so
    // expected error texts are written with one; a thrown object of neither caught type would
    // leave this method and reach the presenter.
    void ShowError(std::exception_ptr error) override
    {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            errors.push_back(WithFullStop(e.Message()));
        } catch (const std::exception& e) {
            errors.push_back(WithFullStop(e.what()));
        }
    }
    // Asks the presenter first, as a toolkit does with its close query, and counts as closed only
    // on the answer Close. A window told to stay therefore leaves the flag false.
    void Close() override
    {
        if (presenter->FormCloseQuery() == TCloseAnswer::Close)
            closed = true;
    }
    // The posted close is only counted. Nothing delivers it later, so a test that wants its effect
    // calls FormCloseQuery itself.
    void CloseLater() override { ++closesPosted; }
    void OpenSettings() override { ++settingsOpened; }

    // The lookup creates a missing entry, so a label never written reads as "", the same as one
    // written empty.
    std::string Text(TControlId label) { return texts[label]; }
    bool Enabled(TControlId control) { return enabled[control]; }
    // The states come in the order of kCommandControls, and the tests compare the whole list at
    // once.
    std::vector<bool> Commands()
    {
        std::vector<bool> states;
        for (const TControlId control : kCommandControls)
            states.push_back(enabled[control]);
        return states;
    }

    // Not owned. It is set after the presenter's construction and has to be replaced or cleared
    // when that presenter goes.
    TMainPresenter* presenter = nullptr;
    std::map<TControlId, std::string> texts;
    std::map<TControlId, std::string> hints;
    std::map<TControlId, bool> enabled;
    std::vector<std::string> statuses;
    std::vector<std::string> titles;
    bool checked = false;
    bool barShown = false;
    // The three bar values start at -1, which no run sets as a byte position, so a bar never
    // touched differs from one standing at 0.
    std::int32_t maximum = -1;
    std::int32_t position = -1;
    std::int32_t highestPosition = -1;
    int focusRemembered = 0;
    int focusRestored = 0;
    std::deque<std::optional<std::string>> fileAnswers;
    int asked = 0;
    std::vector<TBox> boxes;
    std::vector<std::string> questions;
    // The default answer is No: a test that closes during a run without setting this lets the run
    // go on to its end.
    bool answerYes = false;
    std::function<void()> onQuestion;
    std::vector<std::string> errors;
    bool closed = false;
    int closesPosted = 0;
    int settingsOpened = 0;
    std::function<void()> onPending;
    std::function<void(const std::string&)> onStatus;
};

class PresenterTest : public ::testing::Test {
protected:
    // The kit's settings as saved for its Prodleva of 1 us: no first start.
    PresenterTest() { settings.WriteString("SETUP", "Prodleva", "1"); }

    // The presenter on a simulated kit ("AT89S52", "none", "AT89S52,lock=3"...);
    // inverted: every bit the chip sends reads inverted from the start.
    TMainPresenter& Make(const std::string& spec = "AT89S52", TWindowStart start = {}, bool inverted = false)
    {
        // Builds the chain from the inside out: simulated chip, recording probe, serial port, kit
        // interface. The raw pointers are taken before the ownership moves on, and the spec is
        // captured by value because the presenter, not Make, decides when the factory runs.
        const TKitFactory factory = [this, spec, inverted] {
            auto probe =
                std::make_unique<testing_support::TProbeLines>(sim::OpenSimulatedKit(spec, clock), clock);
            // Set before the kit interface exists, so that even the first reading of the signature
            // comes back inverted.
            probe->invertData = inverted;
            lines = probe.get();
            auto made = std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(probe), "COM1"),
                                                             delayUs, clock);
            kit = made.get();
            return made;
        };
        // The new presenter is built before the assignment destroys the old one. The old one saves
        // Verifikace as it goes, thus after the new one has read the settings; a test that needs
        // the saved value at the next start calls presenter.reset() first.
        presenter = std::make_unique<TMainPresenter>(view, factory, settings, std::move(start));
        view.presenter = presenter.get();
        return *presenter;
    }

    // Writes the bytes as an Intel HEX file starting at address 0 and returns its path.
    std::string HexFile(const std::string& name, const std::vector<std::uint8_t>& data)
    {
        return dir.Write(name, testing_support::IntelHexText(0, data));
    }
    // Plays the operator's choice: queues one answer for the dialog, then clicks Open. If the
    // presenter refuses the click, the answer stays queued for the next dialog.
    void Open(const std::string& path)
    {
        view.fileAnswers.push_back(path);
        presenter->btnOpenClick();
    }
    // Reads the chip through the kit itself, past the presenter, so the check does not rest on
    // what the window claims. It sends clock pulses and ends by releasing the reset line; counts
    // of pulses and checks of the RTS line must therefore come before it.
    std::vector<std::uint8_t> Flash(std::int32_t count)
    {
        TMemoryStream flash;
        kit->ProgrammingEnable();
        kit->ReadFlash(flash, count, {});
        kit->SetResetLine(true);
        return flash.Bytes();
    }

    // One clock for the chip, the probe and the kit, so times recorded on the lines and times
    // slept belong to the same scale and no test really waits.
    TVirtualClock clock;
    // Handed straight to the kit when the factory runs, so a test changes it before Make. The
    // Prodleva in the settings is a separate value that the presenter reads; changing one does not
    // change the other.
    std::uint32_t delayUs = 1; // the kit's Prodleva
    TMemorySettings settings;
    testing_support::TScratchDir dir{"kavro-presenter"};
    TFakeView view;
    // This pointer and the next are renewed by each Make and dangle after presenter.reset(), until
    // another Make.
    testing_support::TProbeLines* lines = nullptr; // owned by the kit interface
    TLORMAKITInterface* kit = nullptr;             // owned by the presenter
    // Declared last and so destroyed first: its end still writes to the settings and uses the
    // view, the clock and the kit's lines, which must all be alive then.
    std::unique_ptr<TMainPresenter> presenter;
};

// ---------------------------------------------------------------- start-up

// A chip without a signature, named in the settings, is shown as chosen,
// without the unknown chip's hint, and the run verifies although the check
// box is off: an empty socket would look the same.
TEST_F(PresenterTest, ANamedChipIsShownAsChosenAndEveryRunVerified)
{
    // Make has no parameter for a chip chosen by name, so this test builds its own factory, with
    // the chip's table entry as the last argument.
    const TKitFactory factory = [this] {
        auto probe = std::make_unique<testing_support::TProbeLines>(sim::OpenSimulatedKit("AT89S8252", clock), clock);
        lines = probe.get();
        auto made = std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(probe), "COM1"), delayUs,
                                                         clock, false, 0, nullptr, FindChipNamed("AT89S8252"));
        kit = made.get();
        return made;
    };
    presenter = std::make_unique<TMainPresenter>(view, factory, settings, TWindowStart{});
    view.presenter = presenter.get();
    EXPECT_EQ(view.Text(TControlId::lbProcessor), "Procesor: AT89S8252 (zvolen)");
    EXPECT_EQ(view.hints[TControlId::lbProcessor], "");
    // The file is opened before the check box is touched, so the click below is the only change
    // between loading and writing.
    Open(HexFile("named.hex", {0x12, 0x34}));
    // Nothing was saved for Verifikace, so the box starts checked and a single click turns it off.
    presenter->cbVerifikaceClick(); // off, as in WriteNotVerified
    presenter->btnWriteClick();
    EXPECT_EQ(view.Text(TControlId::lbStatus), "Zápis O.K.") << "verified all the same";
    EXPECT_EQ(Flash(2), (std::vector<std::uint8_t>{0x12, 0x34}));
}

// One start of the window and what it should show before the operator does anything.
struct TStartUpCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* label;
    const char* kit;
    bool inverted;
    const char* processor; // "" : "0x" and the signature, whatever it is
    const char* hint;      // a part of the tool tip; "" for none
    const char* status;
};

// GoogleTest finds this overload by its argument and prints the label when a case fails; without
// it a struct is shown as raw bytes.
void PrintTo(const TStartUpCase& c, std::ostream* out)
{
    *out << c.label;
}

class StartUpTest : public PresenterTest, public ::testing::WithParamInterface<TStartUpCase> {};

TEST_P(StartUpTest, NamesTheChipAndWaitsForAFile)
{
    const TStartUpCase& c = GetParam();
    Make(c.kit, {}, c.inverted);
    // An empty expectation means that the exact signature is not written in the table. The label
    // is then compared with the kit's own name for the chip, which must at least begin with 0x.
    if (*c.processor != '\0') {
        EXPECT_EQ(view.Text(TControlId::lbProcessor), c.processor);
    } else {
        EXPECT_EQ(view.Text(TControlId::lbProcessor), "Procesor: " + kit->ProcessorName());
        EXPECT_EQ(kit->ProcessorName().rfind("0x", 0), 0u) << kit->ProcessorName();
    }
    const std::string hint = view.hints[TControlId::lbProcessor];
    if (*c.hint == '\0') {
        EXPECT_EQ(hint, "");
    } else {
        // Two checks: the tool tip is exactly the text made for the signature read, and that text
        // is the right one for the case, known by a part of it.
        EXPECT_EQ(hint, UnknownChipHint(kit->Signature()));
        EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
    }
    EXPECT_EQ(view.Text(TControlId::lbStatus), c.status);
    EXPECT_EQ(view.Text(TControlId::lbFileName), "");
    EXPECT_EQ(view.Text(TControlId::lbFileSize), "");
    // Before a file is loaded only the first of the five commands is off; the other four need no
    // image.
    EXPECT_EQ(view.Commands(), (std::vector<bool>{false, true, true, true, true}));
    // With no Verifikace in the settings the box starts checked: verifying is the default.
    EXPECT_TRUE(view.checked);
    EXPECT_FALSE(view.barShown);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.errors.empty());
    // Stops the test on an empty record, since the next line takes its last element.
    ASSERT_FALSE(lines->rts.empty());
    EXPECT_TRUE(lines->rts.back().on) << "the processor runs";
}

// NoChip and Locked read the same signature, 0xFFFFFF, yet one gets a tool tip and the other a
// status text. The signature alone therefore cannot decide what the window says, and both cases
// have to stay in the table.
INSTANTIATE_TEST_SUITE_P(
    Chips, StartUpTest,
    ::testing::Values(
        TStartUpCase{"AT89S52", "AT89S52", false, "Procesor: AT89S52", "", ""},
        TStartUpCase{"AT89S51", "AT89S51", false, "Procesor: AT89S51", "", ""},
        TStartUpCase{"AT89S8253", "AT89S8253", false, "Procesor: AT89S8253", "", ""},
        TStartUpCase{"NoChip", "none", false, "Procesor: 0xFFFFFF", "Procesor neodpovídá: chybí napájení nebo krystal",
                     ""},
        TStartUpCase{"DataStuckAtZero", "none0", false, "Procesor: 0x000000", "Linka CTS je stále zapnutá", ""},
        // The signature hidden by the lock bits: the status line's notice, no hint.
        TStartUpCase{"Locked", "AT89S52,lock=3", false, "Procesor: 0xFFFFFF", "", StatusText(TStatus::ProbablyLocked)},
        // Something answers, but with no signature of the table.
        TStartUpCase{"Unknown", "AT89S52", true, "", "kavro-cli doctor", ""}),
    [](const ::testing::TestParamInfo<TStartUpCase>& info) { return std::string(info.param.label); });

// A first start on settings nobody saved, whose Prodleva makes a full run
// slow, points once in the status line at the settings window's check; the
// next start (the window saved Verifikace at its end) says nothing.
TEST_F(PresenterTest, FirstSlowStartPointsAtTheCheck)
{
    const struct {
        const char* label;
        const char* kit;
        // Only these values are saved, as the whole store is emptied for each case; a pair is the
        // setting's name and its text.
        std::vector<std::pair<const char*, const char*>> setup; // SETUP values
        TStartMode mode;
        bool hint;
    } cases[] = {
        {"NeverSaved", "AT89S52", {}, TStartMode::Plain, true},
        {"OnlyThePortChosen", "AT89S52", {{"Port", "1"}, {"Rychle", "1"}}, TStartMode::Plain, true},
        {"DelaySaved", "AT89S52", {{"Prodleva", "1000"}}, TStartMode::Plain, false},
        {"WindowEndedBefore", "AT89S52", {{"Verifikace", "1"}}, TStartMode::Plain, false},
        {"Unattended", "AT89S52", {}, TStartMode::Unattended, false},
        {"NoChip", "none", {}, TStartMode::Plain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Also drops the Prodleva of 1 that the fixture's constructor saved, without which no case
        // here could count as a first start.
        settings = TMemorySettings();
        for (const auto& [name, value] : c.setup)
            settings.WriteString("SETUP", name, value);
        // The view outlives each presenter. Cleared, the history begins again with the empty text
        // that every start writes.
        view.statuses.clear();
        // The unattended start gets the name of a file that is not there. That does not matter, as
        // FormActivate is not called and nothing is loaded; only the status line of the start is
        // compared.
        Make(c.kit, {c.mode, c.mode == TStartMode::Unattended ? dir.Path("none.hex") : std::string()});
        const std::vector<std::string> expected =
            c.hint ? std::vector<std::string>{"", kFasterHintText} : std::vector<std::string>{""};
        EXPECT_EQ(view.statuses, expected);
        // Destroying the presenter writes Verifikace into the settings. After the last case this
        // has to happen before the Make below, which would otherwise build its presenter on
        // settings still empty and show the hint again.
        presenter.reset();
    }
    // The window's end wrote Verifikace: the next start is no first one.
    Make();
    EXPECT_EQ(view.Text(TControlId::lbStatus), "");
}

TEST_F(PresenterTest, VerifyChoiceComesFromTheSettingsAndGoesBack)
{
    settings.WriteString("SETUP", "Verifikace", "0");
    Make();
    EXPECT_FALSE(view.checked);
    presenter->cbVerifikaceClick();
    EXPECT_TRUE(view.checked);
    // The choice is saved by the presenter's end, not by the click, so the setting can be read
    // back only after this.
    presenter.reset();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));

    Make();
    // Takes the box's new state as given, where cbVerifikaceClick turns the state round. After the
    // start with "1", false is a real change and comes back from the settings as "0".
    presenter->VerifikaceChanged(false); // a box that turns itself
    EXPECT_FALSE(presenter->Verify());
    presenter.reset();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("0"));
}

// A kit setting that is no number is said in the status line with the
// default the kit uses instead; good values say nothing.
TEST_F(PresenterTest, SettingThatIsNoNumberIsToldInTheStatusLine)
{
    settings.WriteString("SETUP", "Prodleva", "abc");
    Make();
    // Only the presenter's reading of the settings is tested here; the simulated kit still runs
    // with the fixture's own delay.
    EXPECT_EQ(view.Text(TControlId::lbStatus), "Nastavení Prodleva=abc není číslo, platí výchozí 1000.");
    presenter.reset();
    settings.WriteString("SETUP", "Prodleva", "6");
    Make();
    // The view kept the message of the first start, so an empty text proves that the second start
    // wrote the status line anew.
    EXPECT_EQ(view.Text(TControlId::lbStatus), "");
}

// ---------------------------------------------------------------- commands

enum class TAction { OpenGood, OpenBad, OpenMissing, OpenCancelled, VerifyOff, Write, Erase, Reset };

// A sequence of operator's actions on one window, with everything it should have shown by the end.
// The texts held as pointers must be constants that outlive the table.
struct TCommandCase {
    const char* label;
    const char* kit;
    std::vector<TAction> actions;
    bool corruptReadBack; // the chip's answers read inverted during the verify
    std::vector<const char*> statuses; // the status line's texts, each change once
    std::vector<std::string> boxes;
    std::vector<const char*> errors;
    bool fileShown; // the good file's labels, btnWrite enabled
};

void PrintTo(const TCommandCase& c, std::ostream* out)
{
    *out << c.label;
}

// Joins the fixture with the table's parameter, so each case gets a fresh view, settings and
// folder.
class CommandTest : public PresenterTest, public ::testing::WithParamInterface<TCommandCase> {};

// Six bytes, the fourth of them 0xFF, which is also what an erased cell reads: a program may hold
// that value in its middle and must still be written and compared whole.
const std::vector<std::uint8_t> kProgram{0x75, 0x90, 0x55, 0xFF, 0x80, 0xFE};

// A read-back of kProgram inverted differs at its first byte.
std::string FirstByteInvertedBox()
{
    // The expected result is filled in by hand and given to the presenter's own text function.
    // Inverting all bits of 0x75, 0111 0101, gives 1000 1010, which is 0x8A.
    TRunResult differs;
    differs.outcome = TRunOutcome::Mismatch;
    differs.mismatchAddress = 0x0000;
    differs.expected = 0x75;
    differs.actual = 0x8A;
    return MismatchBoxText(differs);
}

TEST_P(CommandTest, StatusBoxesAndLabels)
{
    const TCommandCase& c = GetParam();
    Make(c.kit);
    // The inversion follows the status line: on when it turns to Verifying and off again at the
    // next text. The writing itself is thus undisturbed, and only the read-back differs.
    view.onStatus = [&](const std::string& text) {
        lines->invertData = c.corruptReadBack && text == StatusText(TStatus::Verifying);
    };
    const std::string good = HexFile("my program.hex", kProgram);
    for (const TAction action : c.actions) {
        switch (action) {
        case TAction::OpenGood:
            Open(good);
            break;
        case TAction::OpenBad:
            Open(dir.Write("bad.hex", "not a hex file\r\n"));
            break;
        case TAction::OpenMissing:
            Open(dir.Path("missing.bin"));
            break;
        case TAction::OpenCancelled:
            // No answer is queued, so the dialog returns as cancelled.
            presenter->btnOpenClick();
            break;
        case TAction::VerifyOff:
            presenter->cbVerifikaceClick();
            break;
        case TAction::Write:
            presenter->btnWriteClick();
            break;
        case TAction::Erase:
            presenter->btnChipEraseClick();
            break;
        case TAction::Reset:
            presenter->btnResetClick();
            break;
        }
    }
    // Puts the probe back to plain reading, in case the last status left the inversion on.
    lines->invertData = false;

    EXPECT_EQ(view.statuses, std::vector<std::string>(c.statuses.begin(), c.statuses.end()));
    std::vector<std::string> boxes;
    // Every box in this table reports a failure, so the icon is checked here and has no column of
    // its own.
    for (const TFakeView::TBox& box : view.boxes) {
        boxes.push_back(box.text);
        EXPECT_EQ(box.icon, TMessageIcon::Error);
    }
    EXPECT_EQ(boxes, std::vector<std::string>(c.boxes.begin(), c.boxes.end()));
    EXPECT_EQ(view.errors, std::vector<std::string>(c.errors.begin(), c.errors.end()));
    if (c.fileShown) {
        EXPECT_EQ(view.Text(TControlId::lbFileName), "Soubor: " + good);
        EXPECT_EQ(view.Text(TControlId::lbFileSize), "Délka souboru: 6 B");
        EXPECT_EQ(presenter->Image().Bytes(), kProgram);
    } else {
        EXPECT_EQ(view.Text(TControlId::lbFileName), "");
        EXPECT_EQ(view.Text(TControlId::lbFileSize), "");
    }
    // The write button goes with the loaded file alone: it stays on after a failed run and after
    // an erase, since the image is still there to be written.
    EXPECT_EQ(view.Enabled(TControlId::btnWrite), c.fileShown);
    EXPECT_FALSE(view.barShown);
    EXPECT_FALSE(presenter->Running());
    // The image has to be rewound after each command, failed ones too, so that another write
    // starts at its first byte.
    EXPECT_EQ(presenter->Image().Position(), 0);
    // The counts are compared, not fixed: a command may save the focus as often as it likes as
    // long as it gives it back each time, also when it fails.
    EXPECT_EQ(view.focusRemembered, view.focusRestored);
    EXPECT_TRUE(lines->rts.back().on) << "the processor runs";
}

// Written out here, not taken from the code under test, so a changed wording shows as a failure.
constexpr char kRejected[] = "Soubor obsahuje nekorektní data.";

// Each status list is the whole history from the start on. For WriteNotVerified that is the
// start's empty text, Writing, then NotVerified, with Verifying absent because the phase is
// skipped. A refused or cancelled action adds nothing, which leaves just {""}.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTest,
    ::testing::Values(
        TCommandCase{"OpenAccepted", "AT89S52", {TAction::OpenGood}, false, {""}, {}, {}, true},
        TCommandCase{"OpenCancelled", "AT89S52", {TAction::OpenCancelled}, false, {""}, {}, {}, false},
        TCommandCase{"OpenRejected", "AT89S52", {TAction::OpenBad}, false, {""}, {}, {kRejected}, false},
        // A rejected file leaves the earlier one loaded.
        TCommandCase{"RejectedAfterAccepted", "AT89S52", {TAction::OpenGood, TAction::OpenBad}, false, {""}, {},
                     {kRejected}, true},
        TCommandCase{"WriteVerified",
                     "AT89S52",
                     {TAction::OpenGood, TAction::Write},
                     false,
                     {"", StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)},
                     {},
                     {},
                     true},
        TCommandCase{"WriteNotVerified",
                     "AT89S52",
                     {TAction::OpenGood, TAction::VerifyOff, TAction::Write},
                     false,
                     {"", StatusText(TStatus::Writing), StatusText(TStatus::NotVerified)},
                     {},
                     {},
                     true},
        TCommandCase{"WriteMismatch",
                     "AT89S52",
                     {TAction::OpenGood, TAction::Write},
                     true,
                     {"", StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteError)},
                     {FirstByteInvertedBox()},
                     {},
                     true},
        // The erase leaves a blank chip: the earlier outcome no longer holds.
        TCommandCase{"EraseAfterWrite",
                     "AT89S52",
                     {TAction::OpenGood, TAction::Write, TAction::Erase},
                     false,
                     {"", StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk), "Flash smazána"},
                     {},
                     {},
                     true},
        TCommandCase{"ResetAfterWrite",
                     "AT89S52",
                     {TAction::OpenGood, TAction::Write, TAction::Reset},
                     false,
                     {"", StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)},
                     {},
                     {},
                     true},
        TCommandCase{"EraseOfALockedChip",
                     "AT89S51,lock=4",
                     {TAction::Erase},
                     false,
                     {"", StatusText(TStatus::ProbablyLocked), "", "Flash smazána"},
                     {},
                     {},
                     false},
        TCommandCase{"WriteOfALockedChip",
                     "AT89S52,lock=3",
                     {TAction::OpenGood, TAction::Write},
                     false,
                     {"", StatusText(TStatus::ProbablyLocked), StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)},
                     {},
                     {},
                     true},
        // No chip answers: refused before anything is sent, the status stays.
        TCommandCase{"NoChipRefusesWriteAndErase",
                     "none",
                     {TAction::OpenGood, TAction::Write, TAction::Erase},
                     false,
                     {""},
                     {},
                     {"Procesor neodpovídá: zkontrolujte kabel, napájení procesoru a krystal.",
                      "Procesor neodpovídá: zkontrolujte kabel, napájení procesoru a krystal."},
                     true}),
    [](const ::testing::TestParamInfo<TCommandCase>& info) { return std::string(info.param.label); });

TEST_F(PresenterTest, WrittenImageIsInTheChipAndTheBarFollowsIt)
{
    Make();
    Open(HexFile("p.hex", kProgram));
    presenter->btnWriteClick();
    EXPECT_EQ(Flash(static_cast<std::int32_t>(kProgram.size())), kProgram);
    // The bar shows the index of the byte, not a count: for 6 bytes the maximum is 6, while the
    // positions run from 0 to 5. The highest position seen is therefore one less than the maximum.
    EXPECT_EQ(view.maximum, 6);
    EXPECT_EQ(view.highestPosition, 5);
}

TEST_F(PresenterTest, OpenedFileNeedsNoChip)
{
    Make("none");
    // Taken after the start, whose search for the chip sends pulses of its own.
    const std::int64_t pulses = lines->clockPulses;
    Open(HexFile("p.hex", kProgram));
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(view.Enabled(TControlId::btnWrite));
    EXPECT_EQ(lines->clockPulses, pulses);
}

TEST_F(PresenterTest, RejectedFileLeavesTheEarlierOneLoaded)
{
    Make();
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x55, 0x80, 0xFE};
    Open(HexFile("good.hex", program));
    // The labels as the good file left them; each rejected file below has to leave exactly these.
    const std::string nameLabel = view.Text(TControlId::lbFileName);
    const std::string sizeLabel = view.Text(TControlId::lbFileSize);

    std::string broken = testing_support::IntelHexText(0, {0x11, 0x22, 0x33, 0x44});
    // The character before the first line end is the last digit of that record's checksum. With
    // the four bytes in one record the sum is 04 + 11 + 22 + 33 + 44 = AE, the checksum 52, and
    // flipping the lowest bit of '2' makes it 53.
    broken[broken.find("\r\n") - 1] ^= 1; // a wrong checksum
    // The last one is a good file that does not fit the AT89S52's 8 KiB.
    const std::string rejected[] = {dir.Write("bad.hex", broken), dir.Path("missing.bin"),
                                    HexFile("big.hex", std::vector<std::uint8_t>(0x2001, 0x12))};
    // Three ways to fail, at different depths: the content, the file system and the size, where
    // 0x2001 bytes are 8193, one more than the chip's 8192.
    for (const std::string& path : rejected) {
        // Cleared in each round, so that exactly one error can be asked for per file.
        view.errors.clear();
        Open(path);
        ASSERT_EQ(view.errors.size(), 1u) << path;
        EXPECT_EQ(view.errors.front().back(), '.') << view.errors.front();
        EXPECT_EQ(view.Text(TControlId::lbFileName), nameLabel);
        EXPECT_EQ(view.Text(TControlId::lbFileSize), sizeLabel);
        EXPECT_TRUE(view.Enabled(TControlId::btnWrite));
        // The image itself is compared besides the labels: a file must not touch it before it has
        // been read and accepted in full.
        EXPECT_EQ(presenter->Image().Bytes(), program);
    }

    // Write programs the file that the labels name.
    presenter->btnWriteClick();
    EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::WriteOk));
    EXPECT_EQ(Flash(static_cast<std::int32_t>(program.size())), program);
}

// The box names an object file and how to turn it into HEX, as kavro-cli does.
TEST_F(PresenterTest, ObjectFileIsNamedInTheBox)
{
    Make();
    // The literal is split because \x takes every hexadecimal digit that follows, and the E of ELF
    // is one. The length is given because the last of the 8 bytes is a zero, at which a plain C
    // string would end.
    Open(dir.Write("prog.elf", std::string("\x7F" "ELF\x01\x01\x01\x00", 8)));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "Soubor je objektový soubor ELF, ne Intel HEX ani S-record; převeďte jej na HEX, např. "
                              "objcopy -O ihex program.elf program.hex.");
    EXPECT_FALSE(view.Enabled(TControlId::btnWrite));
}

TEST_F(PresenterTest, RejectedFirstFileKeepsWriteDisabled)
{
    Make();
    Open(dir.Write("bad.hex", "not a hex file\r\n"));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], kRejected);
    EXPECT_EQ(view.Text(TControlId::lbFileName), "");
    EXPECT_FALSE(view.Enabled(TControlId::btnWrite));
    // Not only the button: no part of the rejected text may stay behind in the image.
    EXPECT_EQ(presenter->Image().Size(), 0);
}

// Erased or empty images hold nothing to program: refused when opened, so
// the earlier file stays loaded and Write never erases the chip for nothing.
TEST_F(PresenterTest, NothingToWriteInErasedOrEmptyImages)
{
    // Each kind of file comes in two forms of nothing: binary with 64 erased bytes or none, and
    // HEX with just the end record or no text at all. All four must give the same message.
    const std::pair<const char*, std::string> images[] = {{"erased.bin", std::string(64, '\xFF')},
                                                          {"empty.bin", std::string()},
                                                          {"eof.hex", ":00000001FF\r\n"},
                                                          {"empty.hex", std::string()}};
    Make();
    const std::vector<std::uint8_t> program{0x01, 0x02, 0x03};
    Open(HexFile("p.hex", program));
    const std::string sizeLabel = view.Text(TControlId::lbFileSize);
    for (const auto& [name, bytes] : images) {
        view.errors.clear();
        // Measured anew for each file, to show that the refusal comes without a word to the chip.
        const std::int64_t pulses = lines->clockPulses;
        Open(dir.Write(name, bytes));
        ASSERT_EQ(view.errors.size(), 1u) << name;
        EXPECT_EQ(view.errors.front(), "Soubor neobsahuje žádná data k zápisu.") << name;
        EXPECT_EQ(lines->clockPulses, pulses) << name;
        EXPECT_EQ(view.Text(TControlId::lbFileSize), sizeLabel) << name;
        EXPECT_EQ(presenter->Image().Bytes(), program) << name;
    }
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(PresenterTest, WrittenImageIsInTheChip)
{
    Make();
    // The 300 bytes reach past address 255, so an address that loses its upper byte would show.
    // The pattern wraps, for example at i = 37, where 260 is stored as 4; as 7 is odd it repeats
    // only after 256 bytes, and data shifted by less than that cannot match.
    std::vector<std::uint8_t> program(300);
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // An erased value amid the data; the byte must read back as 0xFF with its neighbours in their
    // right places.
    program[100] = 0xFF;
    Open(HexFile("p.hex", program));
    presenter->btnWriteClick();
    EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::WriteOk));
    EXPECT_EQ(Flash(300), program);
}

TEST_F(PresenterTest, ResetHoldsTheProcessorFor200Ms)
{
    Make();
    // The record already holds the levels of the start; only those after this index belong to the
    // click.
    const std::size_t before = lines->rts.size();
    const std::int64_t pulses = lines->clockPulses;
    presenter->btnResetClick();
    const std::vector<testing_support::TProbeLines::TLevel> levels(
        lines->rts.begin() + static_cast<std::ptrdiff_t>(before), lines->rts.end());
    // The line is on before the click and the first new entry is on as well, so the record holds
    // each setting of the line and not just its changes. Off is the state that holds the processor
    // in reset.
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_TRUE(levels[0].on);
    EXPECT_FALSE(levels[1].on);
    EXPECT_TRUE(levels[2].on);
    // The times are virtual nanoseconds, so 200 ms are 200'000'000. A lower bound is used because
    // other steps may add time between the two settings.
    EXPECT_GE(levels[2].ns - levels[1].ns, 200'000'000);
    EXPECT_EQ(lines->clockPulses, pulses);
    EXPECT_EQ(view.Text(TControlId::lbStatus), "");
}

TEST_F(PresenterTest, ChipEraseClearsTheFlashAndReleasesTheProcessor)
{
    Make();
    // The chip is filled through the kit, not by the write button, so this test depends on the
    // erase command alone.
    TMemoryStream program;
    const std::vector<std::uint8_t> bytes{0x00, 0x12, 0x34, 0x56};
    program.Write(bytes.data(), bytes.size());
    kit->ProgrammingEnable();
    kit->WriteImage(program, {});
    // Without this check a chip that was blank all along would pass for an erased one.
    ASSERT_EQ(Flash(4), bytes);

    presenter->btnChipEraseClick();

    // Checked before the next Flash call, which releases the reset line itself and would hide an
    // erase that left the processor held.
    EXPECT_TRUE(lines->rts.back().on);
    EXPECT_EQ(view.Text(TControlId::lbStatus), kFlashErasedText);
    EXPECT_EQ(Flash(4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_TRUE(view.boxes.empty());
}

// A chip whose lock bits hide its signature: the window says it is probably
// locked (not that no chip is there), and a write erases it, identifies it
// again and programs it in its own sampling phase; the notice goes with it.
TEST_F(PresenterTest, LockedChipIsNamedAfterTheWriteThatUnlocksIt)
{
    struct TCase {
        const char* kit;
        const char* label;
    };
    for (const TCase& c : {TCase{"AT89S52,lock=3", "Procesor: AT89S52"}, TCase{"AT89S8253,lock=4", "Procesor: AT89S8253"}}) {
        SCOPED_TRACE(c.kit);
        // The view is shared by both rounds, and the checks at the end ask for empty lists.
        view.errors.clear();
        view.boxes.clear();
        Make(c.kit);
        // The name is unknown only because the lock hides the signature. After the write has
        // erased the chip the same label must carry the real name, which shows that the chip was
        // asked again.
        EXPECT_EQ(view.Text(TControlId::lbProcessor), "Procesor: 0xFFFFFF");
        EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::ProbablyLocked));
        const std::vector<std::uint8_t> program{0x75, 0x81, 0x30, 0x80, 0xFE};
        Open(HexFile("p.hex", program));
        presenter->btnWriteClick();
        EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::WriteOk));
        EXPECT_EQ(view.Text(TControlId::lbProcessor), c.label);
        EXPECT_EQ(view.hints[TControlId::lbProcessor], "");
        EXPECT_EQ(Flash(5), program);
        EXPECT_TRUE(view.boxes.empty());
        EXPECT_TRUE(view.errors.empty());
    }
}

TEST_F(PresenterTest, EraseOfALockedChipClearsTheNotice)
{
    Make("AT89S51,lock=4");
    ASSERT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::ProbablyLocked));
    presenter->btnChipEraseClick();
    EXPECT_EQ(view.Text(TControlId::lbStatus), kFlashErasedText);
    EXPECT_EQ(view.Text(TControlId::lbProcessor), "Procesor: AT89S51");
    // The chip was identified again after the erase, so neither the label nor its tool tip may
    // still speak of an unknown one.
    EXPECT_EQ(view.hints[TControlId::lbProcessor], "");
    EXPECT_TRUE(view.errors.empty());
    // Unlocked: a second erase says the same.
    presenter->btnChipEraseClick();
    EXPECT_EQ(view.Text(TControlId::lbStatus), kFlashErasedText);
}

// ---------------------------------------------------------------- during a run

// The title tells the whole run's part done and, once it can, the time
// left: one estimate over the write and the verify, so the part done never
// goes back; the window's own title returns after the run.
TEST_F(PresenterTest, TitleShowsThePartDoneAndTheTimeLeft)
{
    // A slower kit makes the run last longer on the virtual clock, for the title to have a time
    // left to show; no real time passes.
    delayUs = 200;
    Make();
    Open(HexFile("p.hex", std::vector<std::uint8_t>(64, 0x5A)));
    // Drops the titles set before the run, so that the first one left is the run's own.
    view.titles.clear();
    std::vector<std::string> titlesAtVerify;
    // Notes the title that stands when the verify is announced, the joint between the two phases.
    // The run must have set a title by then, as the last one is read without a check.
    view.onStatus = [&](const std::string& text) {
        if (text == StatusText(TStatus::Verifying))
            titlesAtVerify.push_back(view.titles.back());
    };
    presenter->btnWriteClick();
    view.onStatus = nullptr;

    ASSERT_GE(view.titles.size(), 3u);
    EXPECT_EQ(view.titles.front(), "KAVRO – 0 %");
    EXPECT_EQ(view.titles.back(), "KAVRO");
    int last = -1;
    bool timeLeftShown = false;
    // Leaves out the last title, the window's own, which carries no percentage.
    for (std::size_t i = 0; i + 1 < view.titles.size(); ++i) {
        const std::string& title = view.titles[i];
        ASSERT_EQ(title.rfind("KAVRO – ", 0), 0u) << title;
        // Sizes are counted in bytes, which suits the dash that takes several bytes in UTF-8. stoi
        // reads the digits and stops at the blank before the percent sign.
        const int percent = std::stoi(title.substr(std::string("KAVRO – ").size()));
        EXPECT_GE(percent, last) << title;
        last = percent;
        timeLeftShown = timeLeftShown || title.find(" % – zbývá ") != std::string::npos;
    }
    EXPECT_EQ(last, 100);
    EXPECT_TRUE(timeLeftShown);
    ASSERT_EQ(titlesAtVerify.size(), 1u);
    // Write and verify share one scale, each with half of it here, so the verify begins at 50 %
    // and not at 0 again.
    EXPECT_EQ(titlesAtVerify[0].rfind("KAVRO – 50 %", 0), 0u) << titlesAtVerify[0];
}

TEST_F(PresenterTest, CommandsDuringARunAreRefused)
{
    Make();
    Open(HexFile("p.hex", kProgram));
    presenter->btnWriteClick(); // a run on its own, for its cost
    const std::int64_t alonePulses = lines->clockPulses;
    const std::uint64_t aloneSlept = clock.SleptMs();
    // This second run is the one measured: like the third run below, it starts with the same
    // program already in the chip, so their costs can be compared exactly.
    presenter->btnWriteClick();
    const std::int64_t runPulses = lines->clockPulses - alonePulses;
    const std::uint64_t runSlept = clock.SleptMs() - aloneSlept;

    const int asked = view.asked;
    std::vector<bool> duringRun;
    view.onPending = [&] {
        // Lets the body run once, at the first chance within the run. The list is filled before
        // any command is called, so a nested call of the hook returns at once.
        if (!duringRun.empty() || !presenter->Running())
            return;
        duringRun = view.Commands();
        // Without a queued answer an Open that got through would look cancelled. With one, it
        // would load a different image and be caught below.
        view.fileAnswers.push_back(HexFile("other.hex", {0x01}));
        presenter->btnWriteClick();
        presenter->btnOpenClick();
        presenter->btnResetClick();
        presenter->btnChipEraseClick();
        presenter->cbVerifikaceClick();
        // Both ways of changing the choice are tried: the click that turns it round and the box
        // that reports its own state.
        presenter->VerifikaceChanged(false);
    };
    const std::int64_t before = lines->clockPulses;
    const std::uint64_t sleptBefore = clock.SleptMs();
    presenter->btnWriteClick();
    view.onPending = nullptr;

    EXPECT_EQ(duringRun, std::vector<bool>(5, false));
    EXPECT_EQ(view.asked, asked);
    EXPECT_TRUE(view.checked);
    EXPECT_TRUE(presenter->Verify());
    // Equal pulses mean that no refused command sent anything to the chip. Equal sleep shows that
    // the reset button did not wait its 200 ms either.
    EXPECT_EQ(lines->clockPulses - before, runPulses);
    EXPECT_EQ(clock.SleptMs() - sleptBefore, runSlept);
    EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::WriteOk));
    EXPECT_EQ(view.Commands(), std::vector<bool>(5, true));
    EXPECT_EQ(presenter->Image().Bytes(), kProgram);
}

TEST_F(PresenterTest, CloseDuringARunWaitsAndSaysSo)
{
    Make();
    Open(HexFile("p.hex", kProgram));
    std::optional<TCloseAnswer> answer;
    std::vector<std::string> afterAsking;
    // The first call within the run asks to close; the later ones note each new status text. The
    // text must be read while the run is still on, as afterwards only the outcome is left to see.
    view.onPending = [&] {
        if (!presenter->Running())
            return;
        // The fake answers No when asked whether to stop, so the run goes on and only the close is
        // put off.
        if (!answer)
            answer = presenter->FormCloseQuery();
        else if (afterAsking.empty() || afterAsking.back() != view.Text(TControlId::lbStatus))
            afterAsking.push_back(view.Text(TControlId::lbStatus));
    };
    presenter->btnWriteClick();
    view.onPending = nullptr;

    EXPECT_EQ(answer, TCloseAnswer::Keep);
    // From the request on the status line says why the window stays, also
    // while the run goes on to its verify, until the outcome.
    EXPECT_EQ(afterAsking, (std::vector<std::string>{kCloseDeferredText, StatusText(TStatus::WriteOk)}));
    EXPECT_TRUE(view.boxes.empty());
    // The presenter has to remember the wish and post the close itself once the run is over,
    // exactly once.
    EXPECT_EQ(view.closesPosted, 1);
    EXPECT_EQ(view.Text(TControlId::lbStatus), StatusText(TStatus::WriteOk));
    EXPECT_EQ(Flash(static_cast<std::int32_t>(kProgram.size())), kProgram);

    // The posted close: the notice, then the window goes.
    EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::Close);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, kCloseNoticeText);
}

// How the window was asked to go and what that means for the operator and for the processor.
struct TCloseCase {
    const char* label;
    bool signal;
    std::vector<const char*> boxes;
    bool heldInReset; // RTS off once the kit is closed
};

// The notice holds whatever the port's driver does at its close: the kit
// itself leaves RST high (RTS off) as the last thing before the port closes.
// A signal's close tells nothing and leaves the processor running.
TEST_F(PresenterTest, CloseShowsTheNoticeOnceUnlessASignalAsked)
{
    const TCloseCase cases[] = {
        {"Operator", false, {"Po stisku tlačítka OK bude\n\nprocesor držen v resetu!"}, true},
        {"Signal", true, {}, false}};
    for (const TCloseCase& c : cases) {
        SCOPED_TRACE(c.label);
        view.boxes.clear();
        Make();
        // Tells the presenter beforehand that the coming close query is a signal's and no
        // operator's.
        if (c.signal)
            presenter->CloseForSignal();
        EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::Close);
        // A toolkit may ask more than once while closing. The second query must not show the
        // notice again, which the single expected box confirms.
        EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::AlreadyClosed);
        std::vector<std::string> boxes;
        for (const TFakeView::TBox& box : view.boxes) {
            boxes.push_back(box.text);
            EXPECT_EQ(box.icon, TMessageIcon::Information);
        }
        EXPECT_EQ(boxes, std::vector<std::string>(c.boxes.begin(), c.boxes.end()));
        EXPECT_TRUE(presenter->Closed());

        std::optional<bool> lastRts;
        testing_support::TProbeLines* const probe = lines;
        // The record of levels goes away with the kit, so the last one is copied out at each
        // operation on the port. The hook is set after the close query and thus sees what the
        // presenter's destruction does.
        probe->onOperation = [probe, &lastRts] {
            if (!probe->rts.empty())
                lastRts = probe->rts.back().on;
        };
        presenter.reset();
        // The presenter is gone, and the fake must not keep a pointer to it.
        view.presenter = nullptr;
        // For the operator's close a missing value would mean that the port was not used at all,
        // so it fails by itself. For the signal that is acceptable.
        ASSERT_TRUE(lastRts.has_value() || !c.heldInReset) << "the reset line was never driven at the close";
        // Worked through: after the operator's close the last level is off, so false is turned
        // into true. After a signal the level is on, or there is none and true stands in for it;
        // both give false.
        EXPECT_EQ(!lastRts.value_or(true), c.heldInReset);
    }
}

TEST_F(PresenterTest, InterruptedRunSaysSoWithoutABox)
{
    Make();
    TInterruptFlag flag;
    // The kit watches this flag during a run; raising it stands for a signal that arrives in the
    // middle.
    kit->SetInterruptFlag(&flag);
    Open(HexFile("p.hex", std::vector<std::uint8_t>(40, 0x5A)));
    view.onPending = [&] {
        if (view.position == 10)
            flag.Raise(SIGTERM);
    };
    presenter->btnWriteClick();
    view.onPending = nullptr;

    EXPECT_TRUE(presenter->Interrupted());
    EXPECT_EQ(view.Text(TControlId::lbStatus), WithFullStop(kInterruptedMessage));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.errors.empty());
    // An interrupted run leaves the window usable, with the file still loaded and all five
    // commands on.
    EXPECT_EQ(view.Commands(), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_TRUE(lines->rts.back().on) << "the processor runs";
}

// Escape during a run, and a close during a run, ask whether to stop it.
// "Ano" stops it before its next instruction with the processor released
// and says what the chip holds; "Ne" lets it go on to its outcome.
struct TStopCase {
    const char* label;
    bool byClose;      // the window's close instead of Escape
    bool yes;
    int atPosition;    // the bar's position when asked; -1: during the verify
    std::vector<const char*> boxes;
    const char* status;
    int written;       // how many bytes of the image the chip holds
};

TEST_F(PresenterTest, StopDuringARunAsksAndAnoStopsAtTheNextInstruction)
{
    // All bytes are equal and differ from the erased 0xFF, so counting them in the chip gives the
    // number of bytes written.
    const std::vector<std::uint8_t> program(40, 0x5A);
    // When the bar stands at 10, bytes 0 to 10 are already in the chip, hence 11 written. A stop
    // in the verify comes after the whole image was written, hence 40.
    const TStopCase cases[] = {
        {"EscapeAno", false, true, 10, {kInterruptedMessage}, kStoppedText, 11},
        {"EscapeNe", false, false, 10, {}, StatusText(TStatus::WriteOk), 40},
        {"EscapeAnoInVerify", false, true, -1, {kStoppedInVerifyText}, kStoppedText, 40},
        {"CloseAno", true, true, 10, {kInterruptedMessage}, kStoppedText, 11},
        {"CloseNe", true, false, 10, {}, StatusText(TStatus::WriteOk), 40},
    };
    for (const TStopCase& c : cases) {
        SCOPED_TRACE(c.label);
        view.boxes.clear();
        view.questions.clear();
        view.closesPosted = 0;
        // The unattended mode is chosen for its exit code, which tells the run's outcome.
        // FormActivate is not called, so the run does not start by itself; the file is loaded and
        // the button clicked by hand.
        Make("AT89S52", UnattendedRun(HexFile("p.hex", program)));
        view.answerYes = c.yes;
        presenter->LoadFile(dir.Path("p.hex"));
        presenter->ShowLoadedFile(dir.Path("p.hex"));
        std::int64_t pulsesWhenAsked = -1;
        // Marks the pulses at the moment of the question, from which the cost of stopping is
        // measured below.
        view.onQuestion = [&] { pulsesWhenAsked = lines->clockPulses; };
        bool asked = false;
        view.onPending = [&] {
            const bool verifying = view.Text(TControlId::lbStatus) == StatusText(TStatus::Verifying);
            // Waits for the one moment each case names. A write case also requires that the verify
            // has not begun, because the bar may pass position 10 again there; the verify case
            // waits until some bytes have been compared.
            if (asked || !presenter->Running() || (c.atPosition < 0 ? !verifying || view.position < 5
                                                                     : view.position != c.atPosition || verifying))
                return;
            asked = true;
            // Both answers keep the window for now: after Ano the run still has to wind up, and
            // after Ne it goes on.
            if (c.byClose)
                EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::Keep);
            else
                presenter->StopRequested();
        };
        presenter->btnWriteClick();
        view.onPending = nullptr;

        EXPECT_EQ(view.questions, std::vector<std::string>{kStopQuestionText});
        std::vector<std::string> boxes;
        for (const TFakeView::TBox& box : view.boxes)
            boxes.push_back(box.text);
        std::vector<std::string> expected;
        // This compares addresses, not texts, so the table has to hold the constant itself and not
        // a copy of its wording.
        for (const char* box : c.boxes)
            expected.push_back(box == kInterruptedMessage ? WithFullStop(box) : box);
        EXPECT_EQ(boxes, expected);
        EXPECT_EQ(view.Text(TControlId::lbStatus), c.status);
        EXPECT_EQ(presenter->Interrupted(), c.yes);
        // No signal was raised, yet the operator's stop ends with the code of SIGINT, as Ctrl+C
        // would on a command line.
        EXPECT_EQ(presenter->ExitCode(), c.yes ? SignalExitCode(SIGINT) : kExitOk);
        // At most the instruction under way when the answer came was finished.
        if (c.yes && c.atPosition >= 0) {
            // One instruction of the chip's serial programming is 4 bytes, which makes 32 clock
            // pulses.
            EXPECT_LE(lines->clockPulses - pulsesWhenAsked, 32);
        }
        EXPECT_TRUE(lines->rts.back().on) << "the processor runs";
        // A close asked for during the run is posted after it whichever answer was given; Escape
        // stops the run but does not close the window.
        EXPECT_EQ(view.closesPosted, c.byClose ? 1 : 0);
        EXPECT_EQ(view.Commands(), std::vector<bool>(5, true));
        const std::vector<std::uint8_t> flash = Flash(40);
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), c.written);
    }
}

// Outside a run Escape asks nothing; a signal's close during a run asks
// nobody either (its flag stops the run).
TEST_F(PresenterTest, StopIsAskedOnlyOfAnOperatorDuringARun)
{
    // A fresh window with a file loaded and no run: everything a stop needs except something to
    // stop.
    Make();
    Open(HexFile("p.hex", std::vector<std::uint8_t>(40, 0x5A)));
    presenter->StopRequested();
    EXPECT_TRUE(view.questions.empty());

    TInterruptFlag flag;
    kit->SetInterruptFlag(&flag);
    view.onPending = [&] {
        // The bar can stand at 10 for several calls; the flag itself keeps the signal from being
        // raised twice.
        if (view.position == 10 && !flag.Raised()) {
            flag.Raise(SIGTERM);
            // Order as with a real signal: the flag stops the run, then the window is asked to
            // close and must answer without a question.
            presenter->CloseForSignal();
            EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::Keep);
        }
    };
    presenter->btnWriteClick();
    view.onPending = nullptr;
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.Text(TControlId::lbStatus), WithFullStop(kInterruptedMessage));
    EXPECT_EQ(view.closesPosted, 1);
}

// ---------------------------------------------------------------- the command line

TEST_F(PresenterTest, UnattendedRunProgramsTheFileAndCloses)
{
    const std::string path = HexFile("blink me.hex", kProgram);
    // The start carries the mode and the path; nothing is loaded until FormActivate, which stands
    // for the window's first appearance.
    Make("AT89S52", UnattendedRun(path));
    presenter->FormActivate();

    // Set by the fake only after FormCloseQuery agreed, so the notice in the list of boxes comes
    // from the same close.
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.errors.empty());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, kCloseNoticeText);
    EXPECT_EQ(view.Text(TControlId::lbFileName), "Soubor: " + path);
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"", StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)}));
    // Closing the window does not yet end the kit; that comes with the presenter's destruction, so
    // the chip can still be read here.
    EXPECT_EQ(Flash(static_cast<std::int32_t>(kProgram.size())), kProgram);
}

// The unattended run ends the program as kavro-cli's write would: a script
// or a jig starting the window tells a good chip from a failed one.
struct TExitCase {
    const char* label;
    const char* kit;
    TStartMode mode;
    const char* file;      // "good", "missing", "large" (more than the chip holds)
    bool verify;
    bool corruptReadBack;  // the chip's answers read inverted during the verify
    int exitCode;
};

TEST_F(PresenterTest, UnattendedRunEndsWithTheOutcomesExitCode)
{
    const TExitCase cases[] = {
        {"Ok", "AT89S52", TStartMode::Unattended, "good", true, false, kExitOk},
        {"NotVerified", "AT89S52", TStartMode::Unattended, "good", false, false, kExitOk},
        {"Mismatch", "AT89S52", TStartMode::Unattended, "good", true, true, kExitWriteError},
        {"NoChip", "none", TStartMode::Unattended, "good", true, false, kExitWriteError},
        {"Missing", "AT89S52", TStartMode::Unattended, "missing", true, false, kExitUsage},
        {"TooLarge", "AT89S51", TStartMode::Unattended, "large", true, false, kExitUsage},
        // Only the unattended run tells its outcome.
        {"OpenedAndFailed", "AT89S52", TStartMode::Open, "good", true, true, kExitOk},
    };
    for (const TExitCase& c : cases) {
        SCOPED_TRACE(c.label);
        view.errors.clear();
        // Written before every Make, since the presenter of the round before saves its own choice
        // into the same settings as it is replaced.
        settings.WriteString("SETUP", "Verifikace", c.verify ? "1" : "0");
        // The large file has 5000 bytes, more than the 4096 of the AT89S51, so it is a sound file
        // refused for the chip's sake.
        const std::string file = std::string(c.file) == "good"    ? HexFile("p.hex", kProgram)
                                 : std::string(c.file) == "large" ? HexFile("big.hex", std::vector<std::uint8_t>(5000, 0x12))
                                                                  : dir.Path("missing.hex");
        Make(c.kit, {c.mode, file});
        view.onStatus = [&](const std::string& text) {
            lines->invertData = c.corruptReadBack && text == StatusText(TStatus::Verifying);
        };
        presenter->FormActivate();
        // The Open mode loads the file and leaves the writing to the operator, played here by the
        // click.
        if (c.mode == TStartMode::Open)
            presenter->btnWriteClick();
        // The hook refers to this round's case, so it must be gone before the next Make writes its
        // first status.
        view.onStatus = nullptr;
        lines->invertData = false;
        EXPECT_EQ(presenter->ExitCode(), c.exitCode);
    }
}

// Closed before its run began, the unattended run programmed nothing: never
// the code of a good chip.
TEST_F(PresenterTest, UnattendedRunClosedBeforeItBeganIsNoSuccess)
{
    Make("AT89S52", UnattendedRun(HexFile("p.hex", kProgram)));
    // The query comes before FormActivate, so there is no run to stop and the window may go at
    // once.
    EXPECT_EQ(presenter->FormCloseQuery(), TCloseAnswer::Close);
    EXPECT_EQ(presenter->ExitCode(), SignalExitCode(SIGINT));
}

TEST_F(PresenterTest, InterruptedUnattendedRunEndsWithTheSignalsCode)
{
    Make("AT89S52", UnattendedRun(HexFile("p.hex", std::vector<std::uint8_t>(40, 0x5A))));
    TInterruptFlag flag;
    kit->SetInterruptFlag(&flag);
    view.onPending = [&] {
        if (view.position == 10)
            flag.Raise(SIGTERM);
    };
    presenter->FormActivate();
    EXPECT_TRUE(presenter->Interrupted());
    // A real signal keeps its own number in the exit code, where the operator's stop counts as
    // SIGINT.
    EXPECT_EQ(presenter->ExitCode(), SignalExitCode(SIGTERM));
}

TEST_F(PresenterTest, UnattendedRunThatCannotLoadStaysOpen)
{
    const std::string path = dir.Path("missing.hex");
    Make("AT89S52", UnattendedRun(path));
    // The count after the start, which has already identified the chip; the failed load must add
    // nothing to it.
    const std::int64_t pulses = lines->clockPulses;
    presenter->FormActivate();

    // The window stays so that the message can be read; a success would have closed it.
    EXPECT_FALSE(view.closed);
    // The file system's reason follows, in Czech.
    EXPECT_EQ(view.errors, std::vector<std::string>{"Cannot open file " + path + ".\nSoubor neexistuje."});
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.Text(TControlId::lbFileName), "");
    EXPECT_FALSE(view.Enabled(TControlId::btnWrite));
    EXPECT_EQ(lines->clockPulses, pulses);
}

TEST_F(PresenterTest, OpenSwitchLoadsTheFileAndProgramsNothing)
{
    const std::string path = HexFile("blink me.hex", kProgram);
    Make("AT89S52", {TStartMode::Open, path});
    const std::int64_t pulses = lines->clockPulses;
    // As with the pulses, the start's own settings of the line are left out of the comparison.
    const std::size_t rtsChanges = lines->rts.size();
    presenter->FormActivate();

    EXPECT_FALSE(view.closed);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.Text(TControlId::lbFileName), "Soubor: " + path);
    EXPECT_EQ(view.Text(TControlId::lbFileSize), "Délka souboru: 6 B");
    EXPECT_EQ(view.hints[TControlId::lbFileName], path) << "the whole path, for a label that cuts it";
    EXPECT_TRUE(view.Enabled(TControlId::btnWrite));
    EXPECT_EQ(view.Text(TControlId::lbStatus), "");
    EXPECT_EQ(lines->clockPulses, pulses);
    // Not even the reset line may move: a program running in the chip goes on while the file is
    // merely opened.
    EXPECT_EQ(lines->rts.size(), rtsChanges);

    // The operator writes it.
    presenter->btnWriteClick();
    EXPECT_EQ(Flash(static_cast<std::int32_t>(kProgram.size())), kProgram);
}

TEST_F(PresenterTest, OpenSwitchWithABadFileStaysEmpty)
{
    Make("AT89S52", {TStartMode::Open, dir.Write("bad.hex", "not a hex file\r\n")});
    presenter->FormActivate();
    EXPECT_EQ(view.errors, std::vector<std::string>{kRejected});
    // A file that fails under the open switch leaves a usable, empty window, as if it had been
    // started without one.
    EXPECT_FALSE(view.closed);
    EXPECT_FALSE(view.Enabled(TControlId::btnWrite));
}

TEST_F(PresenterTest, SettingsSwitchOpensTheSettingsWindow)
{
    Make("AT89S52", {TStartMode::Settings, {}});
    presenter->FormActivate();
    EXPECT_EQ(view.settingsOpened, 1);
    EXPECT_FALSE(view.closed);

    // The same view goes on counting, so a plain start that left the number at 1 opened no
    // settings window.
    Make();
    presenter->FormActivate();
    EXPECT_EQ(view.settingsOpened, 1);
}

} // namespace
} // namespace kavro
