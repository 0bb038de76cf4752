// The Win32 settings window: the controls show what the presenter says, the
// doctor's check runs while the window's messages flow, and the start-up's
// error box leads to it.

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/setup_form.h"
#include "app/win32/text.h"
#include "link/serial_ports.h"
#include "session/device_table.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

// Drives the settings window with the messages a user would cause, then reads back its controls
// and the settings store behind it. The store is filled before the form is built, because the
// controls are expected to show what was stored; clicks and typed text follow, and the store is
// checked last. The processor check runs on after its button's click returns, so that test pumps
// the message queue itself. The start-up test builds no settings form: it gives StartMainForm a
// callback in its place and counts the calls.
class SetupFormTest : public WindowTest {
protected:
    // Keeps the form in setup and returns a reference to it, which a second call would leave
    // dangling. Values a test wants to see must be in the store before this call.
    TSetupForm& MakeSetupForm()
    {
        TSetupEnvironment environment;
        environment.clock = &clock;
        environment.openers = DeviceOpeners();
        // A fixed list in place of the machine's own ports, so that the combo box has two items
        // everywhere: index 0 is this port, index 1 is "zařízení".
        environment.ports = {{"USB Serial Port (COM5)", "COM5"}};
        setup = std::make_unique<TSetupForm>(settings, std::move(environment), dialogs);
        return *setup;
    }
    HWND Control(TSetupControlId id) { return setup->Control(id); }
    std::string ItemText(int index)
    {
        const HWND list = Control(TSetupControlId::cbPort);
        // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes, so one
        // character more is allocated and cut off again below: "zařízení" takes 8 + 1, then 8. The
        // index must name an existing item.
        std::wstring text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(text.size() - 1);
        return Narrow(text);
    }
    // Chooses "zařízení" and types a path, as the operator does.
    void TypeDevice(const std::string& path)
    {
        // CB_SETCURSEL sends no CBN_SELCHANGE to the parent, so the notification follows by hand.
        // Without it the form would not learn of the choice.
        SendMessageW(Control(TSetupControlId::cbPort), CB_SETCURSEL, 1, 0);
        SendMessageW(setup->Handle(), WM_COMMAND,
                     MAKEWPARAM(TSetupForm::ControlId(TSetupControlId::cbPort), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Control(TSetupControlId::cbPort)));
        SetWindowTextW(Control(TSetupControlId::edDevice), Widen(path).c_str());
    }

    // Null until MakeSetupForm; Control and TypeDevice dereference it.
    std::unique_ptr<TSetupForm> setup;
};

TEST_F(SetupFormTest, ShowsThePortsAndTheStoredValues)
{
    // The store holds the bare number, the port list "COM5"; the form has to match the two to
    // select item 0.
    settings.WriteString("SETUP", "Port", "5");
    settings.WriteString("SETUP", "Prodleva", "300");
    settings.WriteString("SETUP", "Rychle", "1");
    TSetupForm& form = MakeSetupForm();

    EXPECT_EQ(Text(form.Handle()), "Nastavení KAVRO");
    ASSERT_EQ(SendMessageW(Control(TSetupControlId::cbPort), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ItemText(0), "USB Serial Port (COM5)");
    EXPECT_EQ(ItemText(1), "zařízení");
    EXPECT_EQ(SendMessageW(Control(TSetupControlId::cbPort), CB_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(Control(TSetupControlId::edDevice)));
    EXPECT_EQ(Text(Control(TSetupControlId::edDelay)), "300");
    // No read delay was stored, so this is the default.
    EXPECT_EQ(Text(Control(TSetupControlId::edReadDelay)), "0");
    EXPECT_EQ(SendMessageW(Control(TSetupControlId::cbFast), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_NE(GetWindowLongW(Control(TSetupControlId::mmReport), GWL_STYLE) & ES_READONLY, 0);
    EXPECT_FALSE(IsWindowVisible(Control(TSetupControlId::ProgressBar)));
    const std::pair<TSetupControlId, const char*> captions[] = {
        {TSetupControlId::lbDelay, "Prodleva (µs):"}, {TSetupControlId::cbFast, "Rychle"},
        {TSetupControlId::btnCheck, "Prověřit"},      {TSetupControlId::btnSave, "Uložit"},
        {TSetupControlId::btnCancel, "Zrušit"}};
    for (const auto& [id, caption] : captions)
        EXPECT_EQ(Text(Control(id)), caption);

    // Choosing "zařízení" is what enables the device box.
    TypeDevice("COM9");
    EXPECT_TRUE(IsWindowEnabled(Control(TSetupControlId::edDevice)));
}

TEST_F(SetupFormTest, TheCheckRunsWhileTheMessagesFlowAndUlozitSavesItsRecommendation)
{
    TSetupForm& form = MakeSetupForm();
    ShowWindow(form.Handle(), SW_SHOWNA);
    TypeDevice("sim:AT89S52,adapter=ch341");

    Click(Control(TSetupControlId::btnCheck));
    // The click has returned and the check is still running. Saving is barred meanwhile,
    // cancelling is not.
    EXPECT_TRUE(form.Checking());
    EXPECT_TRUE(IsWindowVisible(Control(TSetupControlId::ProgressBar)));
    EXPECT_FALSE(IsWindowEnabled(Control(TSetupControlId::btnSave)));
    EXPECT_TRUE(IsWindowEnabled(Control(TSetupControlId::btnCancel)));
    // The report comes through the window's messages, line by line.
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so "> 0" ends the loop for both.
    // Checking() is asked first, since GetMessageW would block once the check is over and the
    // queue empty.
    while (form.Checking() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    EXPECT_FALSE(IsWindowVisible(Control(TSetupControlId::ProgressBar)));
    EXPECT_TRUE(IsWindowEnabled(Control(TSetupControlId::btnSave)));
    const std::string report = Text(Control(TSetupControlId::mmReport));
    EXPECT_EQ(report.rfind("Zařízení: sim:AT89S52,adapter=ch341\r\n", 0), 0U) << report;
    EXPECT_NE(report.find("Procesor: AT89S52"), std::string::npos) << report;
    const std::string delay = Text(Control(TSetupControlId::edDelay));
    // The number is taken from the edit box, so the test holds for whatever delay the check
    // recommends. It must stand in the box and in the report, but not yet in the store.
    EXPECT_NE(report.find("Doporučené nastavení: Prodleva=" + delay), std::string::npos) << report;
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), std::nullopt);

    Click(Control(TSetupControlId::btnSave));
    EXPECT_TRUE(form.Done());
    EXPECT_TRUE(form.Saved());
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), delay);
    // The typed device is stored as the path of COM1.
    EXPECT_EQ(settings.ReadString("PORTS", "COM1"), "sim:AT89S52,adapter=ch341");
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The window's keys as its message loop handles them: Tab leaves the report
// box for the next control, Enter presses "Uložit".
TEST_F(SetupFormTest, TabLeavesTheReportAndEnterSaves)
{
    settings.WriteString("SETUP", "Port", "5");
    MakeSetupForm();
    ShowWindow(setup->Handle(), SW_SHOW);
    SetForegroundWindow(setup->Handle());
    DrainMessages();
    // Calls IsDialogMessageW directly, as a message loop would, so that its result can be checked.
    // The focus must be inside the window first, because dialog keys act from the focused control.
    const auto press = [this](HWND focus, WPARAM key) {
        SetFocus(focus);
        ASSERT_EQ(GetFocus(), focus);
        MSG message{focus, WM_KEYDOWN, key, 0, 0, {0, 0}};
        EXPECT_NE(IsDialogMessageW(setup->Handle(), &message), FALSE);
        DrainMessages();
    };
    const HWND report = Control(TSetupControlId::mmReport);
    press(report, VK_TAB);
    EXPECT_NE(GetFocus(), report);
    // A multi-line edit control asks for all keys, so Tab leaving it cannot be taken for granted.
    // The target is compared with the dialog manager's own next tab stop.
    EXPECT_EQ(GetFocus(), GetNextDlgTabItem(setup->Handle(), report, FALSE));

    SetWindowTextW(Control(TSetupControlId::edDelay), L"250");
    press(Control(TSetupControlId::edDelay), VK_RETURN);
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), std::optional<std::string>("250"));
}

TEST_F(SetupFormTest, ClosingWritesNothingAndAWrongValueIsRefusedInABox)
{
    TSetupForm& form = MakeSetupForm();
    SetWindowTextW(Control(TSetupControlId::edDelay), L"rychle");
    Click(Control(TSetupControlId::btnSave));
    ASSERT_EQ(dialogs.boxes.size(), 1U);
    EXPECT_EQ(dialogs.boxes[0].text, "Prodleva musí být celé číslo od 0 do 100000.");
    EXPECT_EQ(dialogs.boxes[0].owner, form.Handle());
    EXPECT_FALSE(form.Done());

    // Posted, not sent: the message has to wait in the queue until RunModal's loop takes it out.
    // RunModal's false means that nothing was saved.
    PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.RunModal(SW_SHOWNA));
    EXPECT_TRUE(form.Done());
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), std::nullopt);
    EXPECT_EQ(settings.ReadString("SETUP", "Port"), std::nullopt);
}

TEST_F(SetupFormTest, APortThatCannotBeOpenedOffersTheSettingsAtStartUp)
{
    for (const bool change : {true, false}) {
        SCOPED_TRACE(change ? "Změnit nastavení" : "Konec");
        // The first pass leaves a working simulator path in the store; without this reset the
        // second pass would find nothing wrong with the port.
        settings = TMemorySettings();
        settings.WriteString("PORTS", "COM1", "/nonexistent/kavro-tty");
        settings.WriteString("SETUP", "Prodleva", "1");
        dialogs.startUpFailures.clear();
        dialogs.changeSettings = change;
        int settingsRuns = 0;
        // Plays the settings window: it repairs the path and reports success, after which the
        // start-up is expected to try the factory again.
        const auto runSettings = [&] {
            ++settingsRuns;
            settings.WriteString("PORTS", "COM1", "sim:AT89S52");
            return true;
        };
        // Reads the settings at the time of the call, so a second attempt sees the repaired path.
        const TKitFactory factory = [&] { return OpenKit(settings, clock); };

        form = StartMainForm(factory, settings, dialogs, {}, runSettings);

        // The port's message, then why (what the system said).
        ASSERT_EQ(dialogs.startUpFailures.size(), 1u);
        EXPECT_EQ(dialogs.startUpFailures[0].rfind("Sériový port COM1 nelze otevřít", 0), 0u)
            << dialogs.startUpFailures[0];
        // A port failure goes to the box that offers the settings, not to the plain error box.
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_EQ(settingsRuns, change ? 1 : 0);
        ASSERT_EQ(form != nullptr, change);
        if (form) {
            EXPECT_EQ(Text(form->lbProcessor), "Procesor: AT89S52");
        }
        form.reset();
    }
}

TEST(SerialPorts, AreTheComPortsOfThePortsClass)
{
    // A machine without serial ports gives an empty list, and the test passes without checking an
    // entry.
    for (const TSerialPortEntry& port : ListSerialPorts()) {
        EXPECT_EQ(port.device.rfind("COM", 0), 0U) << port.device;
        EXPECT_FALSE(port.caption.empty());
    }
}

} // namespace
} // namespace kavro::win32::test
