#include "app/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/dialogs.h"
#include "core/exception.h"
#include "core/messages.h"

namespace kavro {

void ShowExceptionBox(IDialogs& dialogs, std::exception_ptr error)
{
    QString message;
    try {
        // Needs a non-null error; an exception matching neither handler leaves this function, with
        // no box shown.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        // Exception is also a std::exception, so this handler must come first.
        message = QString::fromStdString(WithFullStop(e.Message()));
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(WithFullStop(e.what()));
    }
    dialogs.ErrorBox(message);
}

TKavroApplication::TKavroApplication(int& argc, char** argv, IDialogs& dialogs)
    : QApplication(argc, argv), FDialogs(&dialogs), FQtTexts(new QTranslator(this))
{
    // Qt's own texts follow the program's language, not the system's.
    FQtTextsInCzech = FQtTexts->load(QLocale(QLocale::Czech, QLocale::CzechRepublic), QStringLiteral("qtbase"),
                                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                      installTranslator(FQtTexts);
    // No display name: the platform would append it to a title that does
    // not end in it, such as the run's "KAVRO – 42 % – zbývá 2:10".
    setApplicationName(QString::fromUtf8(kWindowTitle));
}

bool TKavroApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
        ShowExceptionBox(*FDialogs, std::current_exception());
        return false;
    }
}

} // namespace kavro
