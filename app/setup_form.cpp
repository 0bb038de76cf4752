/*
 * Shows the settings dialog and starts the main window with that dialog on offer when the start
 * fails. The dialog's controls come from a layout table; its presenter reads and fills them
 * through ISetupView and decides when to close. The presenter's check works on a thread of its own
 * and reaches the controls only through WakeUp, which queues the work to the window's thread.
 * RunSetupForm runs the dialog to its end and tells whether it was saved, while StartMainForm
 * supplies StartMainWindow with the steps it needs to build the window, show errors and open the
 * settings.
 */
#include "app/setup_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "presenter/setup_layout.h"
#include "presenter/start_up.h"

namespace kavro {

namespace {

QString Text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QWidget* MakeControl(QWidget* parent, const TSetupControlLayout& row)
{
    const QString caption = QString::fromUtf8(row.caption);
    QWidget* control = nullptr;
    switch (row.kind) {
    case TSetupControlKind::Label:
        control = new QLabel(caption, parent);
        break;
    case TSetupControlKind::ComboBox:
        control = new QComboBox(parent);
        break;
    case TSetupControlKind::Edit:
        control = new QLineEdit(parent);
        break;
    case TSetupControlKind::CheckBox:
        control = new QCheckBox(caption, parent);
        break;
    case TSetupControlKind::Button: {
        auto* button = new QPushButton(caption, parent);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit field
        // would then press one of them.
        button->setAutoDefault(false);
        control = button;
        break;
    }
    case TSetupControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        bar->setRange(0, 0); // moving while the check runs: its length is not known
        control = bar;
        break;
    }
    case TSetupControlKind::Report: {
        auto* report = new QPlainTextEdit(parent);
        report->setReadOnly(true);
        report->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        control = report;
        break;
    }
    }
    control->setObjectName(QString::fromLatin1(row.name));
    control->setGeometry(row.place.left, row.place.top, row.place.width, row.place.height);
    return control;
}

} // namespace

TSetupForm::TSetupForm(TSettingsStore& settings, TSetupEnvironment environment, IDialogs& dialogs,
                       QWidget* parent)
    : QDialog(parent), FDialogs(dialogs)
{
    BuildLayout();
    // Built after the layout, because the presenter already fills the lists from its constructor.
    FPresenter = std::make_unique<TSetupPresenter>(static_cast<ISetupView&>(*this), settings, std::move(environment));
}

TSetupForm::~TSetupForm()
{
    // The check's thread ends before the window it wakes goes.
    FPresenter.reset();
}

void TSetupForm::BuildLayout()
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QString::fromUtf8(kSetupTitle));
    setFixedSize(kSetupClientWidth, kSetupClientHeight);
    QWidget* previous = nullptr;
    for (const TSetupControlLayout& row : kSetupLayout) {
        QWidget* control = MakeControl(this, row);
        // Each row is stored, labels included, before the tab order skips some of them: Control
        // uses the id as an index into this list, so the table must keep the order of
        // TSetupControlId.
        FControls.push_back(control);
        if (row.kind == TSetupControlKind::Label || row.kind == TSetupControlKind::ProgressBar)
            continue;
        if (previous != nullptr)
            setTabOrder(previous, control);
        previous = control;
    }
    const auto at = [this](TSetupControlId id) { return Control(id); };
    // These casts are unchecked, so the kind of each row in the table must fit the member's type.
    cbPort = static_cast<QComboBox*>(at(TSetupControlId::cbPort));
    cbChip = static_cast<QComboBox*>(at(TSetupControlId::cbChip));
    edDevice = static_cast<QLineEdit*>(at(TSetupControlId::edDevice));
    edDelay = static_cast<QLineEdit*>(at(TSetupControlId::edDelay));
    edReadDelay = static_cast<QLineEdit*>(at(TSetupControlId::edReadDelay));
    cbFast = static_cast<QCheckBox*>(at(TSetupControlId::cbFast));
    btnCheck = static_cast<QPushButton*>(at(TSetupControlId::btnCheck));
    ProgressBar = static_cast<QProgressBar*>(at(TSetupControlId::ProgressBar));
    mmReport = static_cast<QPlainTextEdit*>(at(TSetupControlId::mmReport));
    btnSave = static_cast<QPushButton*>(at(TSetupControlId::btnSave));
    btnCancel = static_cast<QPushButton*>(at(TSetupControlId::btnCancel));

    // The presenter sets the list before it exists: it asks for the choice itself.
    connect(cbPort, &QComboBox::currentIndexChanged, this, [this] {
        if (FPresenter)
            FPresenter->PortChanged();
    });
    connect(btnCheck, &QPushButton::clicked, this, [this] { FPresenter->btnCheckClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { FPresenter->btnSaveClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { FPresenter->btnCancelClick(); });
}

QWidget* TSetupForm::Control(TSetupControlId id) const
{
    // There is no range check; the list is complete only once BuildLayout has gone through the
    // whole table.
    return FControls[static_cast<std::size_t>(id)];
}

// Escape and the title bar's close button arrive here through QDialog, as does the close()
// main.cpp sends on a signal. The base version is not called, so the dialog stays open until the
// presenter calls CloseWindow.
void TSetupForm::reject()
{
    FPresenter->btnCancelClick();
}

void TSetupForm::SetPortItems(const std::vector<std::string>& captions)
{
    // Once the presenter exists, refilling the list calls PortChanged along the way: clear() takes
    // a selected index to -1, and the first item added takes it to 0.
    cbPort->clear();
    for (const std::string& caption : captions)
        cbPort->addItem(Text(caption));
}

void TSetupForm::SetChipItems(const std::vector<std::string>& captions)
{
    cbChip->clear();
    for (const std::string& caption : captions)
        cbChip->addItem(Text(caption));
}

void TSetupForm::SetChipIndex(int index)
{
    cbChip->setCurrentIndex(index);
}

int TSetupForm::ChipIndex()
{
    return cbChip->currentIndex();
}

void TSetupForm::SetPortIndex(int index)
{
    cbPort->setCurrentIndex(index);
}

int TSetupForm::PortIndex()
{
    // The result is -1 when no entry is selected, as with an empty list; ChipIndex does the same.
    return cbPort->currentIndex();
}

void TSetupForm::SetFieldText(TSetupControlId field, const std::string& text)
{
    // The report is a QPlainTextEdit, so it needs its own branch here and in FieldText; any other
    // id must name a line edit, since the cast is unchecked.
    if (field == TSetupControlId::mmReport)
        mmReport->setPlainText(Text(text));
    else
        static_cast<QLineEdit*>(Control(field))->setText(Text(text));
}

std::string TSetupForm::FieldText(TSetupControlId field)
{
    if (field == TSetupControlId::mmReport)
        return mmReport->toPlainText().toStdString();
    return static_cast<QLineEdit*>(Control(field))->text().toStdString();
}

void TSetupForm::SetChecked(TSetupControlId checkBox, bool checked)
{
    static_cast<QCheckBox*>(Control(checkBox))->setChecked(checked);
}

bool TSetupForm::Checked(TSetupControlId checkBox)
{
    return static_cast<QCheckBox*>(Control(checkBox))->isChecked();
}

void TSetupForm::EnableControl(TSetupControlId control, bool enabled)
{
    Control(control)->setEnabled(enabled);
}

void TSetupForm::AppendReport(const std::string& line)
{
    // Adds the line as a new paragraph after the existing text, whereas SetFieldText replaces the
    // whole report.
    mmReport->appendPlainText(Text(line));
}

void TSetupForm::ShowBusy(bool busy)
{
    // With its range of 0 to 0 the bar moves whenever it is visible, so showing and hiding it is
    // all that is needed.
    ProgressBar->setVisible(busy);
}

void TSetupForm::ShowError(const std::string& text)
{
    FDialogs.MessageBox(this, Text(text), TMessageIcon::Error);
}

// The lambda runs later in the window's event loop, so CheckProgress may touch the controls. Each
// call queues its own run, and one still pending when the window is destroyed is dropped, because
// the window is its context object.
void TSetupForm::WakeUp()
{
    // From the check's thread: queued to the window's.
    QMetaObject::invokeMethod(this, [this] { FPresenter->CheckProgress(); }, Qt::QueuedConnection);
}

void TSetupForm::CloseWindow(bool saved)
{
    FSaved = saved;
    // done() ends the exec() in RunSetupForm and does not pass through reject(), so the presenter
    // is not asked to cancel again.
    done(saved ? QDialog::Accepted : QDialog::Rejected);
}

bool RunSetupForm(TSettingsStore& settings, IClock& clock, IDialogs& dialogs)
{
    // The form lives only for this call: its destructor ends the check's thread before the caller
    // gets control back, so settings, clock and dialogs need to last no longer than that.
    TSetupForm form(settings, ProgramSetupEnvironment(clock), dialogs);
    form.exec();
    return form.Saved();
}

std::unique_ptr<TMainForm> StartMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                         IDialogs& dialogs, const TWindowStart& start,
                                         const std::function<bool()>& runSettings)
{
    std::unique_ptr<TMainForm> form;
    TStartUpSteps steps;
    steps.build = [&](const TKitFactory& factory) {
        // start is copied, not moved, so that a further attempt after a failed one still gets the
        // whole command line. If the constructor throws, form is not assigned and stays null.
        form = std::make_unique<TMainForm>(factory, settings, dialogs, start);
    };
    // True means the operator chose to change the settings, false that he chose to quit or closed
    // the box.
    steps.offerSettings = [&](const std::string& message) { return dialogs.StartUpFailureBox(Text(message)); };
    steps.runSettings = runSettings;
    steps.showError = [&](std::exception_ptr error) { ShowExceptionBox(dialogs, error); };
    // The steps refer to this function's locals and parameters, so they must not be called after
    // it returns. A null form tells main.cpp that there is no window to run.
    StartMainWindow(kitFactory, steps);
    return form;
}

} // namespace kavro
