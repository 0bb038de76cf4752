// The settings window on Qt: the controls show what the presenter says, the
// doctor's check runs while the event loop goes on, and the start-up's
// error box leads to it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <vector>

#include "app/setup_form.h"
#include "link/serial_ports.h"
#include "session/device_table.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "tests/app/window_test.h"

namespace kavro::test {
namespace {

// Drives the settings window through its controls, with settings held in memory and fake dialogs
// that record what would be shown. Stored values are read when the form is built, so a test writes
// them to the shared settings first and then calls MakeSetupForm. From there it clicks, types or
// rejects, and compares the controls, the settings and the recorded boxes. The last test leaves
// this form aside and starts the main window on a port that does not exist, with a callback in
// place of the settings window.
class SetupFormTest : public WindowTest {
protected:
    // The port list is fixed, so the result does not depend on the ports of the machine that runs
    // the tests. A second call in one test destroys the first form, and a reference kept to it
    // then dangles.
    TSetupForm& MakeSetupForm()
    {
        TSetupEnvironment environment;
        environment.clock = &clock;
        environment.openers = DeviceOpeners();
        environment.ports = {{"USB Serial Port (COM5)", "COM5"}};
        setup = std::make_unique<TSetupForm>(settings, std::move(environment), dialogs);
        return *setup;
    }

    // The environment holds a pointer to this clock. Members are destroyed in reverse order, so
    // declaring it before the form keeps it alive for as long as the form exists.
    TVirtualClock clock;
    std::unique_ptr<TSetupForm> setup;
};

TEST_F(SetupFormTest, ShowsThePortsAndTheStoredValues)
{
    // The port is stored as a bare number: "5" has to select the entry for COM5, which is index 0
    // below.
    settings.WriteString("SETUP", "Port", "5");
    settings.WriteString("SETUP", "Prodleva", "300");
    settings.WriteString("SETUP", "Rychle", "1");
    TSetupForm& form = MakeSetupForm();

    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Nastavení KAVRO"));
    ASSERT_EQ(form.cbPort->count(), 2);
    EXPECT_EQ(form.cbPort->itemText(0), QStringLiteral("USB Serial Port (COM5)"));
    EXPECT_EQ(form.cbPort->itemText(1), QString::fromUtf8("zařízení"));
    EXPECT_EQ(form.cbPort->currentIndex(), 0);
    EXPECT_FALSE(form.edDevice->isEnabled());
    EXPECT_EQ(form.edDelay->text(), QStringLiteral("300"));
    // No read delay was stored, so this is the default.
    EXPECT_EQ(form.edReadDelay->text(), QStringLiteral("0"));
    EXPECT_TRUE(form.cbFast->isChecked());
    EXPECT_EQ(form.cbFast->text(), QStringLiteral("Rychle"));
    EXPECT_TRUE(form.mmReport->isReadOnly());
    // The test does not show the form, so isVisible() would be false for its children in any case;
    // isHidden() tells whether the bar itself was hidden.
    EXPECT_TRUE(form.ProgressBar->isHidden());
    const std::pair<QPushButton*, const char*> buttons[] = {
        {form.btnCheck, "Prověřit"}, {form.btnSave, "Uložit"}, {form.btnCancel, "Zrušit"}};
    for (const auto& [button, caption] : buttons)
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));

    form.cbPort->setCurrentIndex(1); // "zařízení": a path to type
    EXPECT_TRUE(form.edDevice->isEnabled());
}

TEST_F(SetupFormTest, TheCheckRunsWhileTheWindowGoesOnAndUlozitSavesItsRecommendation)
{
    TSetupForm& form = MakeSetupForm();
    form.cbPort->setCurrentIndex(1);
    form.edDevice->setText(QStringLiteral("sim:AT89S52,adapter=ch341"));

    form.btnCheck->click();
    // click() has returned and the check is still going on, which shows that it does not block the
    // window. Saving is locked meanwhile, but cancelling is not.
    EXPECT_TRUE(form.Checking());
    EXPECT_FALSE(form.ProgressBar->isHidden());
    EXPECT_FALSE(form.btnSave->isEnabled());
    EXPECT_TRUE(form.btnCancel->isEnabled());
    // The report comes through the event loop, line by line.
    while (form.Checking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // The loop above sleeps until an event arrives, so the end of the check must reach this thread
    // as an event; otherwise the test would hang.
    EXPECT_TRUE(form.ProgressBar->isHidden());
    EXPECT_TRUE(form.btnSave->isEnabled());
    const QString report = form.mmReport->toPlainText();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Zařízení: sim:AT89S52,adapter=ch341\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Procesor: AT89S52"))) << report.toStdString();
    // The check also fills in the delay field, so the report is compared with the field and not
    // with a fixed number.
    EXPECT_TRUE(report.contains(QStringLiteral("Doporučené nastavení: Prodleva=") + form.edDelay->text()))
        << report.toStdString();
    // The check by itself stores nothing; a missing key reads as nullopt.
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), std::nullopt);

    form.btnSave->click();
    EXPECT_TRUE(form.Saved());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), form.edDelay->text().toStdString());
    // A typed device is stored as the mapping of COM1 in the PORTS section.
    EXPECT_EQ(settings.ReadString("PORTS", "COM1"), "sim:AT89S52,adapter=ch341");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SetupFormTest, EscapeWritesNothingAndAWrongValueIsRefusedInABox)
{
    TSetupForm& form = MakeSetupForm();
    form.edDelay->setText(QStringLiteral("rychle"));
    form.btnSave->click();
    ASSERT_EQ(dialogs.boxes.size(), 1U);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Prodleva musí být celé číslo od 0 do 100000."));
    EXPECT_EQ(dialogs.boxes[0].owner, &form);
    EXPECT_EQ(dialogs.boxes[0].icon, TMessageIcon::Error);

    form.reject();
    EXPECT_FALSE(form.Saved());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // Neither the refused save nor the rejection left a part of the values behind.
    EXPECT_EQ(settings.ReadString("SETUP", "Prodleva"), std::nullopt);
    EXPECT_EQ(settings.ReadString("SETUP", "Port"), std::nullopt);
}

TEST_F(SetupFormTest, APortThatCannotBeOpenedOffersTheSettingsAtStartUp)
{
    for (const bool change : {true, false}) {
        SCOPED_TRACE(change ? "Změnit nastavení" : "Konec");
        // Settings and dialogs outlive a pass, so each pass starts by clearing what the one before
        // left in them.
        settings = TMemorySettings();
        // No "Port" is stored here, and the failure text below still names COM1: that is the port
        // used by default.
        settings.WriteString("PORTS", "COM1", "/nonexistent/kavro-tty");
        settings.WriteString("SETUP", "Prodleva", "1");
        dialogs.startUpFailures.clear();
        dialogs.changeSettings = change;
        int settingsRuns = 0;
        // Acts as a settings window in which the user picked the simulated kit and saved; the
        // mapping it writes lets the next attempt to open succeed.
        const auto runSettings = [&] {
            ++settingsRuns;
            settings.WriteString("PORTS", "COM1", "sim:AT89S52");
            return true;
        };
        // Captures by reference, so a second call sees the port that runSettings has changed.
        const TKitFactory factory = [&] { return OpenKit(settings, clock); };

        form = StartMainForm(factory, settings, dialogs, {}, runSettings);

        const QString failure = QString::fromUtf8("Sériový port COM1 nelze otevřít: takový port v systému není.");
        // Exactly one failure in both passes: after the change the kit opens without a second box.
        EXPECT_EQ(dialogs.startUpFailures, std::vector<QString>{failure});
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_EQ(settingsRuns, change ? 1 : 0);
        ASSERT_EQ(form != nullptr, change);
        if (form) {
            EXPECT_EQ(form->lbProcessor->text(), QStringLiteral("Procesor: AT89S52"));
        }
        form.reset();
    }
}

} // namespace
} // namespace kavro::test
