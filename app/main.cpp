// kavro: the operator's window. "kavro FILE": the window programs the file
// by itself and closes; "kavro --open FILE": the window starts with the
// file loaded; "kavro --settings": the settings window.
//
// INT, TERM and HUP close the window: the handler raises the kit's interrupt
// flag and wakes the event loop through a pipe, a run in progress stops at
// its next instruction with the processor released, and the window's normal
// end follows (port closed, Verifikace saved). The program then exits with
// 128 + the signal's number; otherwise with the exit code of kavro-cli's
// write for the unattended run (0 after "Zápis O.K.", 1 after "Chyba
// zápisu" or with no chip answering, 2 for a file that cannot be loaded, 3
// for the port or the kit) and 0 for every other start.

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif

#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QWidget>

#include "app/application.h"
#include "app/command_line_path.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/setup_form.h"
#include "core/exit_codes.h"
#include "core/interrupt.h"
#include "core/interrupt_signals.h"
#include "core/messages.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "link/timing.h"
#include "settings/settings_store.h"

namespace {

// The flag the signal handlers raise, and the pipe that wakes the event
// loop: a handler has no other way to reach them than static objects.
kavro::TInterruptFlag gInterrupt;

#ifndef _WIN32
int gSignalPipe[2] = {-1, -1};

extern "C" void OnInterruptSignal(int signalNumber)
{
    gInterrupt.Raise(signalNumber);
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

// A signal the caller had ignored (nohup) stays ignored; SIGPIPE is ignored.
void InstallInterruptHandlers()
{
    if (pipe(gSignalPipe) != 0)
        return;
    for (const int end : gSignalPipe) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, O_NONBLOCK);
    }
    kavro::InstallInterruptSignals(OnInterruptSignal);
}

// Runs onSignal once a signal came; a box or dialog open at that moment is
// closed first, so that nothing waits for an operator.
std::unique_ptr<QSocketNotifier> CloseOnSignal(QObject& context, std::function<void()> onSignal)
{
    if (gSignalPipe[0] < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &context, [onSignal = std::move(onSignal)] {
        char buffer[16];
        while (read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        onSignal();
    });
    return notifier;
}
#else
void InstallInterruptHandlers() {}
#endif

} // namespace

int main(int argc, char** argv)
{
    InstallInterruptHandlers();
    // The command line is the window's: Qt is given none of it to parse.
    kavro::TWindowStart start = kavro::WindowStart(argc, argv);
    int qtArgc = 1;
    kavro::TQtDialogs dialogs;
    kavro::TKavroApplication application(qtArgc, argv, dialogs);
    bool interruptedRun = false;
    int exitCode = kavro::StartFailureExitCode(start);
    try {
        kavro::TSystemClock clock;
        const std::unique_ptr<kavro::TSettingsStore> settings = kavro::OpenUserSettings();
        const kavro::TKitFactory kitFactory = [&] {
            kavro::TKitOptions options;
            options.interrupt = &gInterrupt;
            return kavro::OpenKit(*settings, clock, options);
        };
        const auto runSettings = [&] { return kavro::RunSetupForm(*settings, clock, dialogs); };
        if (start.mode == kavro::TStartMode::Settings) {
            // The settings window alone: the port it checks stays free.
#ifndef _WIN32
            const auto notifier = CloseOnSignal(application, [] {});
#endif
            runSettings();
            exitCode = kavro::kExitOk;
        } else if (std::unique_ptr<kavro::TMainForm> form =
                       kavro::StartMainForm(kitFactory, *settings, dialogs, start, runSettings)) {
#ifndef _WIN32
            kavro::TMainForm& shown = *form;
            const auto notifier = CloseOnSignal(shown, [&shown] { shown.CloseForSignal(); });
#endif
            // A signal before the loop ran is seen at once.
            if (gInterrupt.Raised())
                form->CloseForSignal();
            else {
                form->show();
                kavro::TKavroApplication::exec();
            }
            interruptedRun = form->Interrupted();
            exitCode = form->ExitCode();
            form.reset();
        } else {
            interruptedRun = gInterrupt.Raised();
        }
    } catch (const std::exception&) {
        kavro::ShowExceptionBox(dialogs, std::current_exception());
    }
    if (!gInterrupt.Raised())
        return exitCode;
    if (interruptedRun)
        std::cerr << kavro::WithFullStop(kavro::kInterruptedMessage) << "\n";
    return kavro::SignalExitCode(gInterrupt.Signal());
}
