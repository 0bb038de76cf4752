// The settings window's presenter against a fake view: what it shows of the
// store, what "Uložit" writes and "Zrušit" does not, the doctor on the
// simulated kit with a virtual clock, and the start-up's way out of a wrong
// port.

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "link/kit_interface.h"
#include "link/serial_ports.h"
#include "presenter/setup_layout.h"
#include "presenter/setup_presenter.h"
#include "presenter/start_up.h"
#include "session/device_table.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

// What the settings window would show.
class TFakeSetupView final : public ISetupView {
public:
    // The setters keep what the presenter last sent and the getters hand it back, so a test plays
    // the user by writing straight into the fields, such as texts or portIndex, before it calls a
    // click method.
    void SetPortItems(const std::vector<std::string>& captions) override { items = captions; }
    void SetPortIndex(int index) override { portIndex = index; }
    int PortIndex() override { return portIndex; }
    void SetChipItems(const std::vector<std::string>& captions) override { chipItems = captions; }
    void SetChipIndex(int index) override { chipIndex = index; }
    int ChipIndex() override { return chipIndex; }
    void SetFieldText(TSetupControlId field, const std::string& text) override { texts[field] = text; }
    std::string FieldText(TSetupControlId field) override { return texts[field]; }
    // The control's id is ignored and one flag serves for it: a second check box in the window
    // would need a map here, as the texts have.
    void SetChecked(TSetupControlId, bool on) override { fast = on; }
    bool Checked(TSetupControlId) override { return fast; }
    void EnableControl(TSetupControlId control, bool on) override { enabled[control] = on; }
    void AppendReport(const std::string& line) override { report.push_back(line); }
    void ShowBusy(bool on) override { busy = on; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    // Called from the check's thread when the check has one of its own, hence the lock. The
    // caller's id is kept so that a test can tell which thread it was.
    void WakeUp() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++wakes;
        wakeThread = std::this_thread::get_id();
        woken.notify_all();
    }
    void CloseWindow(bool saved) override { closed = saved; }

    // A control the presenter has not touched counts as enabled. The lookup by count comes first
    // because the index operator would add a false entry.
    bool Enabled(TSetupControlId control) { return enabled.count(control) == 0 || enabled[control]; }
    // A fresh window for the next case.
    void Reset()
    {
        items.clear();
        portIndex = -1;
        chipItems.clear();
        chipIndex = -1;
        texts.clear();
        fast = false;
        enabled.clear();
        report.clear();
        // Set to true on purpose, as at construction: a later false can then only come from the
        // presenter's own ShowBusy call.
        busy = true;
        errors.clear();
        closed.reset();
    }

    std::vector<std::string> items;
    int portIndex = -1;
    std::vector<std::string> chipItems;
    int chipIndex = -1;
    std::map<TSetupControlId, std::string> texts;
    bool fast = false;
    std::map<TSetupControlId, bool> enabled;
    std::vector<std::string> report;
    bool busy = true;
    std::vector<std::string> errors;
    // Three states: empty while the window is open, true when closed by a save, false when closed
    // without one.
    std::optional<bool> closed;

    // Guards wakes and wakeThread, which WakeUp may change from another thread. The other fields
    // have no lock and must be left to the test's own thread.
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    std::thread::id wakeThread;
};

// Holds the check until the test runs it: the window's state in between
// can be seen, and a stop asked for meanwhile is what the check meets.
class TDeferredWork final : public IBackgroundWork {
public:
    // Only keeps the work. Nothing runs until the test calls Run, or the presenter calls Wait.
    void Start(std::function<void()> work) override { FWork = std::move(work); }
    // Waiting for held work means running it here, on the caller's thread. Otherwise a presenter
    // that waits for its check to stop would leave it unfinished.
    void Wait() override { Run(); }
    void Run()
    {
        // The work is taken out before it is called, so Pending is false from then on and a second
        // Run or Wait does nothing.
        if (auto work = std::exchange(FWork, nullptr))
            work();
    }
    bool Pending() const { return FWork != nullptr; }

private:
    std::function<void()> FWork;
};

// The store, counting what is written.
class TCountingSettings final : public TSettingsStore {
public:
    std::optional<std::string> ReadString(const std::string& section, const std::string& name) override
    {
        return values.ReadString(section, name);
    }
    void WriteString(const std::string& section, const std::string& name, const std::string& value) override
    {
        // Counted even when readOnly drops the value: the number tells of attempts, not of values
        // that arrived.
        ++writes;
        if (!readOnly)
            values.WriteString(section, name, value);
    }

    TMemorySettings values;
    int writes = 0;
    bool readOnly = false; // writes are taken and lost, as by a read-only file
};

// Two ports whose device is a COM name and one whose device is a path, as the presenter stores the
// two kinds differently: a COM name by its number alone, a path under PORTS.
const std::vector<TSerialPortEntry> kPorts{
    {"Komunikační port (COM1)", "COM1"},
    {"USB Serial Port (COM5)", "COM5"},
    {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (ttyUSB0)",
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
};
// The entry "zařízení" that follows the listed ports, where the user types the device. It has to
// equal the size of kPorts, so adding a port there means raising it.
constexpr int kTypedIndex = 3;

class SetupPresenterTest : public ::testing::Test {
protected:
    // Builds a presenter over the store as it stands, so values a test wants shown must be written
    // before this call. Calling it again replaces the earlier presenter.
    TSetupPresenter& Make()
    {
        TSetupEnvironment environment;
        environment.clock = &clock;
        environment.openers = DeviceOpeners();
        environment.ports = kPorts;
        environment.background = &work;
        presenter = std::make_unique<TSetupPresenter>(view, settings, std::move(environment));
        // Zeroed once the presenter is built, so that the tests count the writes from here on.
        settings.writes = 0;
        return *presenter;
    }
    // Chooses the typed entry and fills its field. The text goes in after PortChanged, so it
    // stands whatever that call does to the field. Needs a presenter made by Make.
    void Type(const std::string& device)
    {
        view.portIndex = kTypedIndex;
        presenter->PortChanged();
        view.texts[TSetupControlId::edDevice] = device;
    }
    std::optional<std::string> Stored(const char* section, const char* name)
    {
        return settings.values.ReadString(section, name);
    }
    // Joins the lines with a newline after each, the last one included. Searches for the end of a
    // value therefore find a terminator even on the last line.
    std::string Report()
    {
        std::string all;
        for (const std::string& line : view.report)
            all += line + "\n";
        return all;
    }

    TVirtualClock clock;
    TCountingSettings settings;
    TFakeSetupView view;
    TDeferredWork work;
    // Declared last so that it is destroyed first: it was given the clock, the store, the view and
    // the work above, and they must outlive it.
    std::unique_ptr<TSetupPresenter> presenter;
};

// One store content and what the window must show for it. portIndex counts into kPorts, with
// kTypedIndex for the typed entry, and device is the text expected in its field.
struct TStoredCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> stored; // "SECTION/Name", value
    const char* nonText;                                     // a SETUP value of another type, or nullptr
    int portIndex;
    const char* device;
    const char* delay;
    const char* readDelay;
    bool fast;
};

// Port 5 is COM5, entry 1 of the list; port 7 is not in the list, so the typed entry shows "COM7".
// Port 2 with a PORTS/COM2 path is looked up by that path: a listed one gives entry 2, another one
// goes to the typed field. "$20" is hexadecimal, hence 32.
TEST_F(SetupPresenterTest, ShowsTheStoredSettingsWithThePortAmongThePortsPresent)
{
    const TStoredCase cases[] = {
        {"defaults", {}, nullptr, 0, "", "1000", "0", false},
        {"listed COM", {{"SETUP/Port", "5"}, {"SETUP/Prodleva", "$20"}, {"SETUP/Rychle", "1"}}, nullptr, 1, "",
         "32", "0", true},
        {"absent COM", {{"SETUP/Port", "7"}}, nullptr, kTypedIndex, "COM7", "1000", "0", false},
        {"listed path",
         {{"SETUP/Port", "2"}, {"PORTS/COM2", kPorts[2].device}, {"SETUP/ProdlevaCteni", "40"}},
         nullptr, 2, "", "1000", "40", false},
        {"typed path", {{"SETUP/Port", "2"}, {"PORTS/COM2", "sim:AT89S52"}}, nullptr, kTypedIndex, "sim:AT89S52",
         "1000", "0", false},
        // The window is where a value of the wrong type gets mended.
        {"unreadable", {{"SETUP/Port", "5"}, {"SETUP/Prodleva", "300"}}, "Port", 0, "", "300", "0", false},
        {"unreadable delay", {{"SETUP/Prodleva", "300"}}, "Prodleva", 0, "", "1000", "0", false},
    };
    for (const TStoredCase& c : cases) {
        SCOPED_TRACE(c.label);
        settings.values = TMemorySettings();
        view.Reset();
        for (const auto& [key, value] : c.stored) {
            const auto slash = key.find('/');
            settings.values.WriteString(key.substr(0, slash), key.substr(slash + 1), value);
        }
        // Done after the strings are written, so the case has a port 5 that cannot be read: entry
        // 0 is expected instead of 1, while the delay of 300 beside it is still shown.
        if (c.nonText != nullptr)
            settings.values.SetNonText("SETUP", c.nonText);
        Make();
        EXPECT_EQ(view.items, (std::vector<std::string>{kPorts[0].caption, kPorts[1].caption, kPorts[2].caption,
                                                        "zařízení"}));
        EXPECT_EQ(view.portIndex, c.portIndex);
        EXPECT_EQ(view.texts[TSetupControlId::edDevice], c.device);
        // The device field is open to typing only when the typed entry is chosen.
        EXPECT_EQ(view.Enabled(TSetupControlId::edDevice), c.portIndex == kTypedIndex);
        EXPECT_EQ(view.texts[TSetupControlId::edDelay], c.delay);
        EXPECT_EQ(view.texts[TSetupControlId::edReadDelay], c.readDelay);
        EXPECT_EQ(view.fast, c.fast);
        EXPECT_FALSE(view.busy);
        EXPECT_EQ(settings.writes, 0);
    }
}

// One choice of port and what the store must hold after saving. The expected pairs also name
// entries that have to stay untouched.
struct TSaveCase {
    const char* label;
    int portIndex;
    const char* typed;
    std::vector<std::pair<std::string, std::string>> expected; // "SECTION/Name", value
};

// Each case starts from port 2 mapped to /dev/ttyUSB7. A path, listed or typed, keeps number 2 and
// replaces its mapping, with the blanks around it trimmed. A COM name changes the number instead,
// "com12" giving 12 in spite of its small letters, and leaves the mapping of COM2 alone.
TEST_F(SetupPresenterTest, SaveWritesSetupThroughTheStoreAndCloses)
{
    const TSaveCase cases[] = {
        // A path mapped to the chosen COM name would win over it: it is cleared.
        {"listed COM", 1, "", {{"SETUP/Port", "5"}, {"PORTS/COM5", ""}, {"PORTS/COM2", "/dev/ttyUSB7"}}},
        {"listed path", 2, "", {{"SETUP/Port", "2"}, {"PORTS/COM2", kPorts[2].device}}},
        {"typed path", kTypedIndex, " sim:AT89S52 ", {{"SETUP/Port", "2"}, {"PORTS/COM2", "sim:AT89S52"}}},
        {"typed COM", kTypedIndex, "com12", {{"SETUP/Port", "12"}, {"PORTS/COM2", "/dev/ttyUSB7"}}},
    };
    for (const TSaveCase& c : cases) {
        SCOPED_TRACE(c.label);
        settings.values = TMemorySettings();
        settings.values.WriteString("SETUP", "Port", "2");
        settings.values.WriteString("PORTS", "COM2", "/dev/ttyUSB7");
        settings.values.WriteString("PORTS", "COM5", "/dev/ttyUSB5");
        view.Reset();
        Make();
        view.portIndex = c.portIndex;
        presenter->PortChanged();
        // Follows PortChanged for the same reason as in Type, here with an empty text for the
        // listed ports.
        view.texts[TSetupControlId::edDevice] = c.typed;
        view.texts[TSetupControlId::edDelay] = "250";
        view.texts[TSetupControlId::edReadDelay] = "30";
        view.fast = true;

        presenter->btnSaveClick();

        EXPECT_TRUE(view.errors.empty());
        EXPECT_EQ(view.closed, std::optional<bool>(true));
        for (const auto& [key, value] : c.expected) {
            const auto slash = key.find('/');
            // An entry that is missing and one that is empty both read as "" here, so the cleared
            // PORTS/COM5 may be either.
            EXPECT_EQ(settings.values.ReadString(key.substr(0, slash), key.substr(slash + 1)).value_or(""), value)
                << key;
        }
        EXPECT_EQ(Stored("SETUP", "Prodleva"), "250");
        EXPECT_EQ(Stored("SETUP", "ProdlevaCteni"), "30");
        EXPECT_EQ(Stored("SETUP", "Rychle"), "1");
    }
}

// "Procesor": "automaticky" first and chosen when nothing is stored, then
// every chip; the choice is written on "Uložit", and a name KAVRO does not
// know stays as it was written.
TEST_F(SetupPresenterTest, TheChipChoiceShowsAndSavesProcesor)
{
    struct TCase {
        const char* stored; // nullptr: none
        const char* shown;
        const char* chosen; // then saved
    };
    // The middle case goes back from a stored chip to "automaticky", which is saved as that very
    // word and not by removing the value. The last one needs the unknown name to be in the list,
    // or it could not be shown and chosen again.
    const TCase cases[] = {
        {nullptr, "automaticky", "AT89S8252"},
        {"AT89S53", "AT89S53", "automaticky"},
        {"AT89X99", "AT89X99", "AT89X99"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.shown);
        settings.values = TMemorySettings();
        if (c.stored != nullptr)
            settings.values.WriteString("SETUP", "Procesor", c.stored);
        view.Reset();
        Make();
        // These two stop the test at once, since the index is used on the list just below and a
        // bad one would read outside it.
        ASSERT_GE(view.chipIndex, 0);
        ASSERT_LT(view.chipIndex, static_cast<int>(view.chipItems.size()));
        EXPECT_EQ(view.chipItems.front(), "automaticky");
        EXPECT_EQ(view.chipItems[static_cast<std::size_t>(view.chipIndex)], c.shown);
        EXPECT_NE(std::find(view.chipItems.begin(), view.chipItems.end(), "AT89S8252"), view.chipItems.end());
        const auto chosen = std::find(view.chipItems.begin(), view.chipItems.end(), c.chosen);
        ASSERT_NE(chosen, view.chipItems.end());
        // The entry is found by its name, so the test does not depend on the order of the chips
        // after the first.
        view.chipIndex = static_cast<int>(chosen - view.chipItems.begin());
        presenter->btnSaveClick();
        EXPECT_EQ(view.closed, std::optional<bool>(true));
        EXPECT_EQ(Stored("SETUP", "Procesor"), c.chosen);
    }
}

// A Prodleva never stored stays unstored when "Uložit" keeps the shown
// default: a device with its own phase (an FTDI adapter) goes on using it.
// A value typed over it, or one stored before, is written.
TEST_F(SetupPresenterTest, SaveKeepsAnUnsetDelayUnset)
{
    struct TCase {
        const char* stored; // nullptr: none
        const char* typed;  // nullptr: the field as shown
        // Empty means that Prodleva must be absent from the store after saving, not that it is
        // stored as an empty text.
        std::optional<std::string> saved;
    };
    // The first and third cases both show 1000 and save it untouched, yet only the third writes
    // it, because it was stored before. The window's text alone therefore cannot decide; the
    // presenter has to know whether the value was there.
    const TCase cases[] = {
        {nullptr, nullptr, std::nullopt},
        {nullptr, "6", "6"},
        {"1000", nullptr, "1000"},
        {"40", "1000", "1000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + " / " + (c.typed ? c.typed : "-"));
        settings.values = TMemorySettings();
        settings.values.WriteString("SETUP", "Port", "2");
        if (c.stored != nullptr)
            settings.values.WriteString("SETUP", "Prodleva", c.stored);
        view.Reset();
        Make();
        if (c.typed != nullptr)
            view.texts[TSetupControlId::edDelay] = c.typed;
        presenter->btnSaveClick();
        EXPECT_EQ(view.closed, std::optional<bool>(true));
        // Compares the optionals themselves, so a missing value and a stored "1000" are told
        // apart.
        EXPECT_EQ(Stored("SETUP", "Prodleva"), c.saved);
    }
}

// Both the port and the delay are changed first, so there is something that could have been
// written.
TEST_F(SetupPresenterTest, CancelWritesNothing)
{
    Make();
    Type("sim:AT89S52");
    view.texts[TSetupControlId::edDelay] = "250";
    presenter->btnCancelClick();
    EXPECT_EQ(view.closed, std::optional<bool>(false));
    EXPECT_EQ(settings.writes, 0);
}

// The three fields as typed and the one message they must give.
struct TRefusalCase {
    const char* typed;
    const char* delay;
    const char* readDelay;
    const char* error;
};

// The limits belong to the range: 100001 is refused, while 100000 passes as Prodleva in the last
// case, where the complaint is about the read delay. A path of blanks counts as no path. Signs
// below zero, units and an empty field are refused too.
TEST_F(SetupPresenterTest, RefusesToSaveValuesTheKitWouldNotTake)
{
    const TRefusalCase cases[] = {
        {"  ", "1000", "0", "Zadejte cestu k zařízení."},
        {"/dev/ttyUSB0", "", "0", "Prodleva musí být celé číslo od 0 do 100000."},
        {"/dev/ttyUSB0", "-5", "0", "Prodleva musí být celé číslo od 0 do 100000."},
        {"/dev/ttyUSB0", "100001", "0", "Prodleva musí být celé číslo od 0 do 100000."},
        {"/dev/ttyUSB0", "12 ms", "0", "Prodleva musí být celé číslo od 0 do 100000."},
        {"/dev/ttyUSB0", "100000", "x", "Prodleva čtení musí být celé číslo od 0 do 100000."},
    };
    Make();
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + "|" + c.delay + "|" + c.readDelay);
        view.errors.clear();
        Type(c.typed);
        view.texts[TSetupControlId::edDelay] = c.delay;
        view.texts[TSetupControlId::edReadDelay] = c.readDelay;
        presenter->btnSaveClick();
        // Exactly one message is expected for a refused save, so the list is emptied before each
        // case.
        EXPECT_EQ(view.errors, std::vector<std::string>{c.error});
        // The window stays open after a refusal, which is why one presenter can serve all the
        // cases. Nothing may be written either, not even the fields that were in order.
        EXPECT_EQ(view.closed, std::nullopt);
        EXPECT_EQ(settings.writes, 0);
    }
}

// The held work lets the test look at three moments: after the click, after the check has run but
// before its lines are shown, and after CheckProgress has shown them. The simulated device needs
// values other than the defaults, so a field that was filled in can be told from one left alone.
TEST_F(SetupPresenterTest, CheckRunsTheDoctorOnTheChosenPortAndFillsInItsRecommendation)
{
    Make();
    Type("sim:AT89S52,adapter=ch341");
    // Put there so that the empty text expected below shows that the click clears the old report.
    view.texts[TSetupControlId::mmReport] = "an earlier report";

    presenter->btnCheckClick();

    // While it runs: the bar moves, the port and the buttons but "Zrušit" wait.
    ASSERT_TRUE(work.Pending());
    EXPECT_TRUE(presenter->Checking());
    EXPECT_TRUE(view.busy);
    EXPECT_EQ(view.texts[TSetupControlId::mmReport], "");
    for (const TSetupControlId control : {TSetupControlId::cbPort, TSetupControlId::edDevice, TSetupControlId::cbChip,
                                          TSetupControlId::btnCheck, TSetupControlId::btnSave})
        EXPECT_FALSE(view.Enabled(control)) << SetupLayoutOf(control).name;
    EXPECT_TRUE(view.Enabled(TSetupControlId::btnCancel));
    // Called directly, past the disabled buttons: while a check runs, both clicks must do nothing
    // by themselves. The window not closing shows it for the save.
    presenter->btnSaveClick();
    presenter->btnCheckClick();
    EXPECT_EQ(view.closed, std::nullopt);

    // Runs the whole check on the test's thread. Its lines wait inside the presenter until
    // CheckProgress, and the view has only been woken.
    work.Run();
    EXPECT_GT(view.wakes, 1);
    EXPECT_TRUE(view.report.empty()) << "lines are shown on the window's thread only";
    // Stands for the window's thread answering the wake-up: it passes the waiting lines to the
    // view and, the check being over, opens the controls again and fills in the recommendation.
    presenter->CheckProgress();

    EXPECT_FALSE(presenter->Checking());
    EXPECT_FALSE(view.busy);
    for (const TSetupControlId control : {TSetupControlId::cbPort, TSetupControlId::edDevice,
                                          TSetupControlId::btnCheck, TSetupControlId::btnSave})
        EXPECT_TRUE(view.Enabled(control)) << SetupLayoutOf(control).name;
    ASSERT_FALSE(view.report.empty());
    EXPECT_EQ(view.report.front(), "Zařízení: sim:AT89S52,adapter=ch341");
    EXPECT_NE(Report().find("Procesor: AT89S52"), std::string::npos) << Report();
    // The cached adapter reads at the slowest delay only: its recommendation
    // is no default, and the field takes it as the report says it.
    const std::string recommended = "Doporučené nastavení: Prodleva=";
    const auto at = Report().find(recommended);
    ASSERT_NE(at, std::string::npos) << Report();
    const auto from = at + recommended.size();
    // Takes the value from the end of the heading up to the next blank or line end. For a line
    // "...Prodleva=40 ..." that would be "40".
    const std::string delay = Report().substr(from, Report().find_first_of(" \n", from) - from);
    EXPECT_NE(delay, "1000");
    EXPECT_EQ(view.texts[TSetupControlId::edDelay], delay);
    // Filling the fields is not saving: the store changes only with the click on save further
    // down.
    EXPECT_EQ(settings.writes, 0);

    // Its CTS needs a read wait, which the field takes as the report says it.
    const std::string recommendedRead = "Doporučené nastavení: ProdlevaCteni=";
    const auto readAt = Report().find(recommendedRead);
    ASSERT_NE(readAt, std::string::npos) << Report();
    const auto readFrom = readAt + recommendedRead.size();
    const std::string readDelay = Report().substr(readFrom, Report().find_first_of(" \n", readFrom) - readFrom);
    EXPECT_GT(std::stoi(readDelay), 0);
    EXPECT_EQ(view.texts[TSetupControlId::edReadDelay], readDelay);
    // Fast mode read right there: the box is ticked, and the report gives
    // the time of a full run in both modes.
    EXPECT_TRUE(view.fast);
    EXPECT_NE(Report().find("běžný režim "), std::string::npos) << Report();
    EXPECT_NE(Report().find("rychlý režim (Rychle=1) "), std::string::npos) << Report();

    // Saves what the check has filled in, with nothing typed in between, so the stored values must
    // equal those of the report.
    presenter->btnSaveClick();
    EXPECT_EQ(Stored("SETUP", "Prodleva"), delay);
    EXPECT_EQ(Stored("SETUP", "ProdlevaCteni"), readDelay);
    EXPECT_EQ(Stored("SETUP", "Rychle"), "1");
    // Nothing was stored before, so the port number is the default 1 and the typed path is written
    // as the mapping of COM1.
    EXPECT_EQ(Stored("PORTS", "COM1"), "sim:AT89S52,adapter=ch341");
}

// The fake's WriteString drops the value without throwing or returning anything. The presenter can
// learn of the loss only by looking at the store again, and must not close as if it had saved.
TEST_F(SetupPresenterTest, SaveThatDoesNotReachTheStoreIsToldAndTheWindowStays)
{
    Make();
    Type("/dev/ttyUSB0");
    view.texts[TSetupControlId::edDelay] = "250";
    settings.readOnly = true;
    presenter->btnSaveClick();
    EXPECT_EQ(view.errors, std::vector<std::string>{kNotSavedText});
    EXPECT_EQ(view.closed, std::nullopt);
}

// The failure to open is a line of the report and not an error box. The delay keeps its default of
// 1000 and the window is usable again, so another port can be tried.
TEST_F(SetupPresenterTest, CheckOfAPortThatCannotBeOpenedReportsItAndRecommendsNothing)
{
    Make();
    Type("/nonexistent/kavro-tty");
    presenter->btnCheckClick();
    work.Run();
    presenter->CheckProgress();
    EXPECT_NE(Report().find("Sériový port /nonexistent/kavro-tty nelze otevřít"), std::string::npos) << Report();
    EXPECT_EQ(view.texts[TSetupControlId::edDelay], "1000");
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.Enabled(TSetupControlId::btnSave));
}

// With the held work, the cancel itself runs the check: the presenter raises its stop flag, then
// waits, and Wait calls the work. By the time the click returns the check is over, so Pending is
// false although the test never called Run.
TEST_F(SetupPresenterTest, CancelDuringTheCheckStopsItAndWritesNothing)
{
    Make();
    Type("sim:AT89S52");
    presenter->btnCheckClick();
    ASSERT_TRUE(work.Pending());

    presenter->btnCancelClick(); // the check meets the raised flag at its first instruction

    EXPECT_FALSE(work.Pending());
    EXPECT_FALSE(presenter->Checking());
    EXPECT_EQ(view.closed, std::optional<bool>(false));
    EXPECT_EQ(settings.writes, 0);
    presenter->CheckProgress(); // a wake-up still queued finds nothing to do
    EXPECT_TRUE(view.report.empty());
}

// No background work is given here, so the presenter uses a real thread. No ports are given
// either, which leaves the typed entry as the only one, and the device can be set without calling
// Type.
TEST_F(SetupPresenterTest, TheCheckRunsOnAThreadOfItsOwnAndTheWindowsThreadShowsItsLines)
{
    TSetupEnvironment environment;
    environment.clock = &clock;
    environment.openers = DeviceOpeners();
    presenter = std::make_unique<TSetupPresenter>(view, settings, std::move(environment));
    ASSERT_EQ(view.items, std::vector<std::string>{"zařízení"});
    view.texts[TSetupControlId::edDevice] = "sim:AT89S51,adapter=ftdi";

    presenter->btnCheckClick();
    // Plays the window's message loop: sleep until woken, then let the presenter show what has
    // come, until the check has ended.
    while (presenter->Checking()) {
        std::unique_lock<std::mutex> lock(view.mutex);
        // The condition on wakes covers a wake-up that came before the wait began; without it the
        // notification would be lost and the loop could sleep for good.
        view.woken.wait(lock, [&] { return view.wakes > 0; });
        // Zeroed before CheckProgress, so a wake-up that arrives during that call is kept for the
        // next round.
        view.wakes = 0;
        // Released before the presenter is called, so that the check's thread can get into WakeUp
        // while the lines are being shown.
        lock.unlock();
        presenter->CheckProgress();
    }
    EXPECT_NE(view.wakeThread, std::this_thread::get_id());
    EXPECT_NE(Report().find("Procesor: AT89S51"), std::string::npos) << Report();
    EXPECT_EQ(view.texts[TSetupControlId::edDelay], "6");
}

// The thread may be anywhere in its check when the presenter goes, so the outcome must not depend
// on how far it got. No report is looked at, only that nothing was written.
TEST_F(SetupPresenterTest, ClosingDuringTheCheckWaitsForItsStop)
{
    TSetupEnvironment environment;
    environment.clock = &clock;
    environment.openers = DeviceOpeners();
    presenter = std::make_unique<TSetupPresenter>(view, settings, std::move(environment));
    view.texts[TSetupControlId::edDevice] = "sim:AT89S52";
    presenter->btnCheckClick();
    presenter.reset(); // stops the thread and joins it before the view goes
    EXPECT_EQ(settings.writes, 0);
}


// The start-up: a kit that cannot be opened offers the settings window.
class KitStartUpTest : public ::testing::Test {
protected:
    // Runs the start-up with steps that count their calls and answer as the flags below say.
    // Returns whether the main window would have started.
    bool Start()
    {
        TStartUpSteps steps;
        steps.build = [this](const TKitFactory& factory) {
            // Counted before the factory is called, so an attempt whose port fails to open counts
            // too.
            ++builds;
            kit = factory();
            // Thrown with the kit already open: a failure of the start-up that has nothing to do
            // with the port.
            if (failAfterKit)
                throw Exception("Invalid data type for 'Verifikace'");
        };
        steps.offerSettings = [this](const std::string& message) {
            offers.push_back(message);
            return changeSettings;
        };
        steps.runSettings = [this] {
            ++settingsRuns;
            // The saved change maps COM1 to a simulated kit, which is what lets the second build
            // succeed.
            if (saveSettings)
                settings.WriteString("PORTS", "COM1", "sim:AT89S52");
            return saveSettings;
        };
        steps.showError = [this](std::exception_ptr error) {
            try {
                // An exception_ptr gives its message only by being thrown again and caught.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                errors.emplace_back(e.what());
            }
        };
        // The store is read anew at each call, so a build after the settings window sees the port
        // saved there.
        const TKitFactory factory = [this] { return OpenKit(settings, clock); };
        return StartMainWindow(factory, steps);
    }

    TVirtualClock clock;
    TMemorySettings settings;
    // Declared after the clock and the store it is opened with, so it is destroyed before them.
    std::unique_ptr<TLORMAKITInterface> kit;
    bool changeSettings = true;
    bool saveSettings = true;
    bool failAfterKit = false;
    int builds = 0;
    int settingsRuns = 0;
    std::vector<std::string> offers;
    std::vector<std::string> errors;
};

struct TStartUpCase {
    const char* label;
    bool changeSettings;
    bool saveSettings;
    bool started;
    int builds;
    int settingsRuns;
};

// When saved, the first build fails, the offer is accepted, the window saves and the second build
// opens the kit: two builds, one settings run. Cancelled settings end it after one build and one
// run, and a declined offer after one build and none.
TEST_F(KitStartUpTest, AWrongPortOffersTheSettingsAndASavedChangeStartsAgain)
{
    const TStartUpCase cases[] = {
        {"saved", true, true, true, 2, 1},
        {"settings cancelled", true, false, false, 1, 1},
        {"Konec", false, true, false, 1, 0},
    };
    for (const TStartUpCase& c : cases) {
        SCOPED_TRACE(c.label);
        settings = TMemorySettings();
        settings.WriteString("PORTS", "COM1", "/nonexistent/kavro-tty");
        // A factory that throws leaves the pointer as it was, so a kit from the case before would
        // pass for one opened now.
        kit.reset();
        builds = settingsRuns = 0;
        offers.clear();
        changeSettings = c.changeSettings;
        saveSettings = c.saveSettings;

        EXPECT_EQ(Start(), c.started);
        EXPECT_EQ(builds, c.builds);
        EXPECT_EQ(settingsRuns, c.settingsRuns);
        // One offer in each case, and its message names the port COM1, not the path mapped to it.
        EXPECT_EQ(offers, std::vector<std::string>{"Sériový port COM1 nelze otevřít: takový port v systému není."});
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(kit != nullptr, c.started);
    }
}

// The port opens here and the build fails later. Other settings for the port would not help, so
// the error goes to showError with its own text and no offer is made.
TEST_F(KitStartUpTest, OtherFailuresKeepThePlainErrorBox)
{
    settings.WriteString("PORTS", "COM1", "sim:AT89S52");
    failAfterKit = true;
    EXPECT_FALSE(Start());
    EXPECT_TRUE(offers.empty());
    EXPECT_EQ(errors, std::vector<std::string>{"Invalid data type for 'Verifikace'"});
}

} // namespace
} // namespace kavro
