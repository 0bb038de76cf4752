/*
 * Puts up the program's modal Qt boxes and the file-open dialog. Each box is built on the stack
 * and blocks in exec() while a nested event loop runs, and its outcome is returned as a plain
 * value, so no dialog state is kept between calls. OpenFileName hands a fresh dialog to
 * ConfigureOpenDialog, which takes its name filters from OpenDialogFilters.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "presenter/start_up.h"

namespace kavro {

QStringList OpenDialogFilters()
{
    // Qt's form: "description (pattern pattern)".
    QStringList filters;
    for (const TFileFilter& filter : kOpenFileFilters) {
        QStringList patterns;
        // Empty patterns are skipped so that the join leaves no stray space: "Image" with "*.bin"
        // and an empty pattern gives "Image (*.bin)". The length is passed along because a
        // string_view need not end in a null.
        for (const std::string_view pattern : filter.patterns)
            if (!pattern.empty())
                patterns.push_back(QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())));
        filters.push_back(QString::fromUtf8(filter.description.data(), static_cast<qsizetype>(filter.description.size())) +
                          QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return filters;
}

void ConfigureOpenDialog(QFileDialog& dialog)
{
    // Qt's own dialog filters through QFileSystemModel, which matches name
    // patterns without regard to case unless told otherwise; native dialogs
    // (GTK's among them) would not.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist is accepted; loading it then fails.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromUtf8(kOpenDefaultExtension));
    const QStringList filters = OpenDialogFilters();
    dialog.setNameFilters(filters);
    // front() needs at least one filter, so kOpenFileFilters must not be empty.
    dialog.selectNameFilter(filters.front());
}

void TQtDialogs::MessageBox(QWidget* owner, const QString& text, TMessageIcon icon)
{
    const QMessageBox::Icon shown =
        icon == TMessageIcon::Information ? QMessageBox::Information : QMessageBox::Critical;
    QMessageBox box(shown, QString::fromUtf8(kWindowTitle), text, QMessageBox::Ok, owner);
    // Without an owner there is no window to be modal to, so the box then blocks the whole
    // program.
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
}

bool TQtDialogs::Question(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kWindowTitle), text, QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(QString::fromUtf8(kYesButton), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(kNoButton), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Escape and the box's close button count as a click on this button, so a box closed from
    // outside, as main.cpp does on a signal, answers false.
    box.setEscapeButton(no);
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == yes;
}

void TQtDialogs::ErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kWindowTitle), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::optional<QString> TQtDialogs::OpenFileName(QWidget* owner)
{
    QFileDialog dialog(owner);
    ConfigureOpenDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.front();
}

} // namespace kavro

namespace kavro {

bool TQtDialogs::StartUpFailureBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kWindowTitle), text);
    QPushButton* change = box.addButton(QString::fromUtf8(kChangeSettingsButton), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QString::fromUtf8(kQuitButton), QMessageBox::RejectRole);
    box.setDefaultButton(change);
    // As in Question, closing the box without a choice counts as this button, and the result is
    // false.
    box.setEscapeButton(quit);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == change;
}

} // namespace kavro
