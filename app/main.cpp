// kavro: the operator's window. "kavro [FILE]": with a file, the window
// programs it by itself and closes.

#include <exception>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/command_line_path.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "session/programming_session.h"
#include "link/timing.h"
#include "settings/settings_store.h"

int main(int argc, char** argv)
{
    // The whole command line is the path: Qt is given none of it to parse.
    const std::string commandLinePath = kavro::CommandLinePath(argc, argv);
    int qtArgc = 1;
    kavro::TQtDialogs dialogs;
    kavro::TKavroApplication application(qtArgc, argv, dialogs);
    try {
        kavro::TSystemClock clock;
        const std::unique_ptr<kavro::TSettingsStore> settings = kavro::OpenUserSettings();
        const kavro::TKitFactory kitFactory = [&] {
            return kavro::OpenKit(*settings, clock);
        };
        std::unique_ptr<kavro::TMainForm> form =
            kavro::CreateMainForm(kitFactory, *settings, dialogs, commandLinePath);
        if (form) {
            form->show();
            kavro::TKavroApplication::exec();
            form.reset();
        }
    } catch (const std::exception&) {
        kavro::ShowExceptionBox(dialogs, std::current_exception());
    }
    return 0;
}
