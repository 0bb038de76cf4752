// kavro_window_shots OUTDIR PROGRAM: pictures of the window for the
// documentation, on the simulated AT89S52 kit. OUTDIR/window.png shows the
// window with PROGRAM loaded, OUTDIR/window-run.png the middle of the run,
// OUTDIR/setup.png the settings window after its check.
// Run it under xvfb-run (or any display; nothing needs to be clicked).

#include <cstdio>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QDir>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include "app/application.h"
#include "app/main_form.h"
#include "app/setup_form.h"
#include "session/device_table.h"
#include "settings/settings_store.h"
#include "tests/app/window_harness.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavro_window_shots OUTDIR PROGRAM\n");
        return 2;
    }
    kavro::test::TFakeDialogs dialogs;
    kavro::TKavroApplication application(argc, argv, dialogs);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString program = QString::fromLocal8Bit(argv[2]);

    kavro::TMemorySettings settings;
    kavro::test::TSimulatedKit sim("AT89S52");
    kavro::TMainForm form(sim.Factory(), settings, dialogs, {});
    form.show();
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();

    dialogs.openAnswers.push_back(program);
    form.btnOpen->click();
    if (!dialogs.errors.empty()) {
        std::fprintf(stderr, "%s\n", dialogs.errors.front().toLocal8Bit().constData());
        return 1;
    }
    QCoreApplication::processEvents();
    bool ok = form.grab().save(out.filePath(QStringLiteral("window.png")));

    bool taken = false;
    sim.lines->onOperation = [&] {
        QProgressBar* bar = form.ProgressBar;
        if (taken || bar->isHidden() || bar->value() * 100 < bar->maximum() * 45)
            return;
        taken = true;
        QCoreApplication::processEvents();
        ok = form.grab().save(out.filePath(QStringLiteral("window-run.png"))) && ok;
    };
    form.btnWrite->click();
    sim.lines->onOperation = nullptr;

    // The settings window after a check of a simulated kit behind an FTDI
    // adapter, beside a port list as Linux names the adapters.
    kavro::TVirtualClock clock;
    kavro::TSetupEnvironment environment;
    environment.clock = &clock;
    environment.openers = kavro::DeviceOpeners();
    environment.ports = {{"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (ttyUSB0)",
                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}};
    kavro::TSetupForm setup(settings, std::move(environment), dialogs);
    setup.cbPort->setCurrentIndex(1);
    setup.edDevice->setText(QStringLiteral("sim:AT89S52,adapter=ftdi"));
    setup.show();
    setup.btnCheck->click();
    while (setup.Checking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    ok = setup.grab().save(out.filePath(QStringLiteral("setup.png"))) && ok;

    if (!taken || !ok) {
        std::fprintf(stderr, "kavro_window_shots: could not take the pictures\n");
        return 1;
    }
    return 0;
}
