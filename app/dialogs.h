#pragma once
// The window's dialogs behind one small interface: the two kinds of message
// box, the application's error box, the start-up's error box with its
// choice and the file-open dialog. TQtDialogs is
// the real thing; tests answer them without blocking.

#include <optional>

#include <QString>
#include <QStringList>

#include "presenter/main_view.h"
#include "presenter/window_texts.h"

class QFileDialog;
class QWidget;

namespace kavro {

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A message box owned by a window: caption "KAVRO", an icon, one OK
    // button; returns when it is dismissed.
    virtual void MessageBox(QWidget* owner, const QString& text, TMessageIcon icon) = 0;
    // A question box owned by a window: caption "KAVRO", buttons "Ano" (the
    // default) and "Ne" (Escape's); true for "Ano".
    virtual bool Question(QWidget* owner, const QString& text) = 0;
    // The application's error box: caption "KAVRO", error icon, OK, modal
    // to the whole program. The text is shown as given.
    virtual void ErrorBox(const QString& text) = 0;
    // The file-open dialog; std::nullopt when the operator cancels.
    virtual std::optional<QString> OpenFileName(QWidget* owner) = 0;
    // The start-up's error box for a kit that cannot be opened: caption
    // "KAVRO", error icon, buttons "Změnit nastavení" and "Konec"; true for
    // the first.
    virtual bool StartUpFailureBox(const QString& text) = 0;
};

class TQtDialogs final : public IDialogs {
public:
    void MessageBox(QWidget* owner, const QString& text, TMessageIcon icon) override;
    bool Question(QWidget* owner, const QString& text) override;
    void ErrorBox(const QString& text) override;
    std::optional<QString> OpenFileName(QWidget* owner) override;
    bool StartUpFailureBox(const QString& text) override;
};

// The open dialog's filters, first one selected.
QStringList OpenDialogFilters();

// Sets up a file dialog as the window's open dialog: Qt's own dialog (its
// filters match without regard to case on every host), any file name
// accepted, default suffix "BIN".
void ConfigureOpenDialog(QFileDialog& dialog);

} // namespace kavro
