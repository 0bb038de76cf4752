#pragma once
// The application object and the error box for exceptions that leave a
// handler. Every event the program dispatches passes through
// TKavroApplication::notify, which is the guard around it: the exception's
// message goes to the error box and the program goes on. The window's button
// handlers show the same box at their own boundary (ShowExceptionBox), so no
// exception unwinds through Qt's signal dispatch.

#include <exception>

#include <QApplication>

class QTranslator;

namespace kavro {

class IDialogs;

// Shows a caught exception (kavro::Exception or another std::exception) in
// the application's error box, with the full stop of WithFullStop; anything
// else is thrown on.
void ShowExceptionBox(IDialogs& dialogs, std::exception_ptr error);

class TKavroApplication final : public QApplication {
    Q_OBJECT

public:
    // argc is taken by reference and must outlive the application.
    TKavroApplication(int& argc, char** argv, IDialogs& dialogs);

    bool notify(QObject* receiver, QEvent* event) override;

    IDialogs& Dialogs() { return *FDialogs; }
    // Whether Qt's own texts (the file dialog, the standard buttons) were
    // found in Czech, the language of every text of the program.
    bool QtTextsInCzech() const { return FQtTextsInCzech; }
    // Tests answer the boxes of each case with their own dialogs.
    void SetDialogs(IDialogs& dialogs) { FDialogs = &dialogs; }

private:
    IDialogs* FDialogs;
    QTranslator* FQtTexts;
    bool FQtTextsInCzech = false;
};

} // namespace kavro
