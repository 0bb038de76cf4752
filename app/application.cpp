#include "app/application.h"

#include "app/dialogs.h"
#include "core/exception.h"

namespace kavro {

QString FullStopMessage(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowExceptionBox(IDialogs& dialogs, std::exception_ptr error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        message = QString::fromStdString(e.Message());
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    dialogs.ErrorBox(FullStopMessage(message));
}

TKavroApplication::TKavroApplication(int& argc, char** argv, IDialogs& dialogs)
    : QApplication(argc, argv), FDialogs(&dialogs)
{
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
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
