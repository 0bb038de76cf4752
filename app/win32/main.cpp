// kavro.exe: the operator's window on Windows. "kavro FILE": the window
// programs the file by itself and closes; "kavro --open FILE": the window
// starts with the file loaded; "kavro --settings": the settings window.
// The unattended run ends with the exit code of kavro-cli's write (0 after
// "Zápis O.K.", 1 after "Chyba zápisu" or with no chip answering, 2 for a
// file that cannot be loaded, 3 for the port or the kit); every other
// start with 0.

#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/win32/application.h"
#include "app/win32/dialogs.h"
#include "app/win32/main_form.h"
#include "app/win32/setup_form.h"
#include "core/exit_codes.h"
#include "link/timing.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    // The command line is read in UTF-16.
    kavro::TWindowStart start = kavro::win32::WindowStart();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    kavro::win32::TWinDialogs dialogs;
    int exitCode = kavro::StartFailureExitCode(start);
    try {
        kavro::TSystemClock clock;
        const std::unique_ptr<kavro::TSettingsStore> settings = kavro::OpenUserSettings();
        const kavro::TKitFactory kitFactory = [&] { return kavro::OpenKit(*settings, clock); };
        const auto runSettings = [&] { return kavro::win32::RunSetupForm(*settings, clock, dialogs); };
        if (start.mode == kavro::TStartMode::Settings) {
            // The settings window alone: the port it checks stays free.
            runSettings();
            exitCode = kavro::kExitOk;
        } else if (std::unique_ptr<kavro::win32::TMainForm> form =
                       kavro::win32::StartMainForm(kitFactory, *settings, dialogs, start, runSettings, instance)) {
            form->Show(showCommand);
            kavro::win32::RunMessageLoop(form->Handle());
            exitCode = form->ExitCode();
            form.reset();
        }
    } catch (const std::exception&) {
        kavro::win32::ShowExceptionBox(dialogs, std::current_exception());
    }
    return exitCode;
}
