/*
 * Builds the operator's window from the layout table and stands between Qt and the presenter.
 * Clicks, the check box, Escape, close requests and the first activation go to the presenter,
 * which answers by calling the IMainView methods that change the controls or open dialogs. The
 * controls must exist before the presenter is made, because it receives the window as its view,
 * and they must outlast it. Some view calls, such as Click, Close and ProcessPendingMessages, can
 * lead back into the presenter before they return.
 */
#include "app/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <utility>

#include "app/application.h"
#include "app/dialogs.h"
#include "core/interrupt.h"
#include "presenter/window_layout.h"

namespace kavro {

namespace {

// Posted once, at the first show or activation, to run FormActivate from the
// message loop rather than from inside the activation itself.
constexpr QEvent::Type kFormActivateEvent = static_cast<QEvent::Type>(QEvent::User + 0x4B);

QString Text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Prefers the font the layout was drawn for and otherwise takes the system's general font at the
// same 8 points. That one may run wider, which FitFontToLayout and FitCaption make up for.
QFont WindowFont()
{
    const QString classic = QStringLiteral("MS Sans Serif");
    if (QFontDatabase::families().contains(classic))
        return QFont(classic, 8);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

// Icons are drawn from the SVG resources here rather than through an icon
// engine plugin, which a minimal installation may lack.
QIcon SvgIcon(const QString& resource)
{
    QSvgRenderer renderer(resource);
    QIcon icon;
    // Two sizes are drawn so that a display scaled by two gets a sharp icon instead of an enlarged
    // small one.
    for (const int size : {kIconSize, 2 * kIconSize}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QWidget* MakeControl(QWidget* parent, const TControlLayout& row)
{
    const QString caption = QString::fromUtf8(row.caption);
    QWidget* control = nullptr;
    switch (row.kind) {
    case TControlKind::Button: {
        auto* button = new QPushButton(caption, parent);
        button->setIcon(SvgIcon(QStringLiteral(":/icons/%1.svg").arg(QString::fromLatin1(row.icon))));
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setAutoDefault(false);
        button->setDefault(false);
        control = button;
        break;
    }
    case TControlKind::CheckBox: {
        auto* box = new QCheckBox(caption, parent);
        // Set before the constructor connects the toggled signal, so this initial state is not
        // reported to the presenter.
        box->setChecked(true);
        control = box;
        break;
    }
    case TControlKind::Label:
        control = new QLabel(parent);
        break;
    case TControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
        control = bar;
        break;
    }
    }
    // BuildLayout finds the control again by this name, so names in the table must be unique.
    control->setObjectName(QString::fromLatin1(row.name));
    control->setGeometry(row.place.left, row.place.top, row.place.width, row.place.height);
    control->setEnabled(row.enabled);
    return control;
}

// The layout's sizes fit its classic 8-point font. With a wider font a
// control keeps its top and height and grows to show its whole caption,
// moving left where it would pass the layout's right margin.
void FitCaption(QWidget* control)
{
    QRect place = control->geometry();
    const int needed = control->sizeHint().width();
    if (needed <= place.width())
        return;
    place.setWidth(needed);
    // QRect::right() is left + width - 1, hence the + 1. If the right edge were 300, a control at
    // 200 needing 120 would end at 320 and is moved to 180; max keeps it from starting left of the
    // window.
    if (place.right() + 1 > kRightEdge)
        place.moveLeft(std::max(0, kRightEdge - needed));
    control->setGeometry(place);
}

} // namespace

TMainForm::TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs,
                     TWindowStart start, QWidget* parent)
    : QWidget(parent, Qt::Window), FDialogs(dialogs)
{
    BuildLayout();
    // Takes the window as its view, so the controls have to be in place by now.
    FPresenter =
        std::make_unique<TMainPresenter>(static_cast<IMainView&>(*this), kitFactory, settings, std::move(start));
    // Connected only after the presenter exists: the handler uses FPresenter, which is still null
    // while the presenter's constructor runs, so a SetChecked from there is not reported back.
    connect(cbVerifikace, &QCheckBox::toggled, this, [this](bool checked) { FPresenter->VerifikaceChanged(checked); });
}

TMainForm::~TMainForm()
{
    // The presenter goes while its view is still whole; the controls are children of the window
    // and are deleted later, by QWidget's destructor.
    FPresenter.reset();
}

// The layout's widths were drawn for the classic 8-point font, whose
// "Verifikace zápisu" fits the check box's 105 pixels and leaves the status
// label room beside it. A wider fallback font is made smaller, half a point at
// a time, until that caption fits again.
void TMainForm::FitFontToLayout()
{
    constexpr qreal kSmallestPointSize = 6.0;
    QFont shrunk = font();
    // setFont on the window passes to the check box, so its size hint is measured anew on each
    // turn. From 8 points the loop tries 7.5, 7, 6.5 and 6 at most; at 6 it stops even if the
    // caption is still too wide.
    while (cbVerifikace->sizeHint().width() > kCheckBoxWidth && shrunk.pointSizeF() > kSmallestPointSize) {
        shrunk.setPointSizeF(shrunk.pointSizeF() - 0.5);
        setFont(shrunk);
    }
}

void TMainForm::BuildLayout()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(SvgIcon(QStringLiteral(":/icons/kavro.svg")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Set before the controls are made, so that they inherit it and FitFontToLayout measures with
    // it.
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);
    move(kInitialLeft, kInitialTop);

    // Created in the table's order: the tab order is the focus chain.
    QWidget* previous = nullptr;
    for (const TControlLayout& row : kWindowLayout) {
        QWidget* control = MakeControl(this, row);
        // Labels and the progress bar stay out of the focus chain.
        if (row.kind != TControlKind::Button && row.kind != TControlKind::CheckBox)
            continue;
        if (previous != nullptr)
            setTabOrder(previous, control);
        previous = control;
    }
    // The casts below are unchecked: each row's kind in the table must match the type of the
    // member it is stored in. A name that is not found gives a null pointer.
    const auto child = [this](TControlId id) { return findChild<QWidget*>(QString::fromLatin1(LayoutOf(id).name)); };
    btnWrite = static_cast<QPushButton*>(child(TControlId::btnWrite));
    btnReset = static_cast<QPushButton*>(child(TControlId::btnReset));
    btnOpen = static_cast<QPushButton*>(child(TControlId::btnOpen));
    btnChipErase = static_cast<QPushButton*>(child(TControlId::btnChipErase));
    cbVerifikace = static_cast<QCheckBox*>(child(TControlId::cbVerifikace));
    lbFileName = static_cast<QLabel*>(child(TControlId::lbFileName));
    lbFileSize = static_cast<QLabel*>(child(TControlId::lbFileSize));
    lbStatus = static_cast<QLabel*>(child(TControlId::lbStatus));
    lbProcessor = static_cast<QLabel*>(child(TControlId::lbProcessor));
    ProgressBar = static_cast<QProgressBar*>(child(TControlId::ProgressBar));
    // The font is reduced first; FitCaption then widens the check box only if the smallest size
    // still did not fit.
    FitFontToLayout();
    FitCaption(cbVerifikace);

    // The handlers read FPresenter at the time of the click, so they can be connected before it
    // exists as long as no button is clicked until then.
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(btnWrite, &QPushButton::clicked, this, [this] { btnWriteClick(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(btnChipErase, &QPushButton::clicked, this, [this] { btnChipEraseClick(); });
}

QWidget* TMainForm::Control(TControlId id) const
{
    // The id is used as an index, so this list must follow the order of TControlId, not that of
    // the members. A control added to the layout table has to be added here too, or its entry
    // stays null.
    const std::array<QWidget*, kWindowLayout.size()> controls{btnWrite,   btnReset,   btnOpen,  btnChipErase,
                                                             cbVerifikace, lbFileName, lbFileSize, lbStatus,
                                                             lbProcessor, ProgressBar};
    return controls[static_cast<std::size_t>(id)];
}

void TMainForm::LoadFile(const QString& path)
{
    FPresenter->LoadFile(path.toStdString());
}

void TMainForm::ShowLoadedFile(const QString& path)
{
    FPresenter->ShowLoadedFile(path.toStdString());
}

void TMainForm::SetText(TControlId label, const std::string& text)
{
    auto* shown = static_cast<QLabel*>(Control(label));
    shown->setText(Text(text));
    // The label takes the size of its new text and does not keep the width from the layout table.
    shown->adjustSize();
}

void TMainForm::SetTitle(const std::string& title)
{
    setWindowTitle(Text(title));
}

void TMainForm::SetHint(TControlId label, const std::string& hint)
{
    Control(label)->setToolTip(Text(hint));
}

void TMainForm::EnableControl(TControlId control, bool enabled)
{
    Control(control)->setEnabled(enabled);
}

void TMainForm::SetChecked(TControlId checkBox, bool checked)
{
    // A real change of state fires toggled, so after construction this call comes back to the
    // presenter as VerifikaceChanged; setting the present state again does not.
    static_cast<QCheckBox*>(Control(checkBox))->setChecked(checked);
}

void TMainForm::ShowProgressBar(bool shown)
{
    ProgressBar->setVisible(shown);
}

void TMainForm::SetProgressMaximum(std::int32_t maximum)
{
    // The minimum stays 0. Set the maximum before the position, because QProgressBar ignores a
    // value outside its range; a maximum of 0 shows the moving busy bar.
    ProgressBar->setMaximum(maximum);
}

void TMainForm::SetProgress(std::int32_t position)
{
    ProgressBar->setValue(position);
}

void TMainForm::ProcessPendingMessages()
{
    // Pending events are handled inside this call, among them clicks, Escape and close requests,
    // so the presenter can be entered again before it returns.
    QCoreApplication::processEvents();
}

void TMainForm::RememberFocus()
{
    // Qt moves the focus away from a control that is disabled, so it has to be noted before that
    // happens.
    FFocus = focusWidget();
}

void TMainForm::RestoreFocus()
{
    // The focus is left alone if the control is still disabled or the operator has gone to another
    // window. The note serves one restore only.
    if (FFocus != nullptr && FFocus->isEnabled() && isActiveWindow())
        FFocus->setFocus(Qt::OtherFocusReason);
    FFocus = nullptr;
}

void TMainForm::Click(TControlId button)
{
    // Runs the button's click handler before returning; a disabled button does nothing.
    static_cast<QPushButton*>(Control(button))->click();
}

std::optional<std::string> TMainForm::AskFileName()
{
    const std::optional<QString> fileName = FDialogs.OpenFileName(this);
    if (!fileName)
        return std::nullopt;
    // Qt's dialogs answer with forward slashes everywhere; the label shows
    // the path as the operator's system writes it.
    return QDir::toNativeSeparators(*fileName).toStdString();
}

void TMainForm::ShowMessage(const std::string& text, TMessageIcon icon)
{
    FDialogs.MessageBox(this, Text(text), icon);
}

bool TMainForm::AskYesNo(const std::string& question)
{
    return FDialogs.Question(this, Text(question));
}

void TMainForm::ShowError(std::exception_ptr error)
{
    ShowExceptionBox(FDialogs, error);
}

void TMainForm::Close()
{
    // Asks closeEvent at once, inside the caller's own call; CloseLater instead queues the request
    // until control is back in the event loop.
    close();
}

void TMainForm::CloseLater()
{
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::OpenSettings()
{
    if (onOpenSettings)
        onOpenSettings();
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == kFormActivateEvent) {
        FormActivate();
        return true;
    }
    // The event goes on to QWidget as well; only the window's own posted event ends here.
    if (event->type() == QEvent::WindowActivate)
        RequestFormActivate();
    return QWidget::event(event);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without a window manager (a bench PC under Xvfb) nobody else makes the
    // window active.
    if (!event->spontaneous()) {
        raise();
        activateWindow();
    }
    // Asked for here as well as on WindowActivate, so FormActivate runs even if no activation ever
    // arrives.
    RequestFormActivate();
}

void TMainForm::RequestFormActivate()
{
    // The flag is never cleared, so whichever of show and activation comes first posts the event
    // and later ones do nothing.
    if (FActivateRequested)
        return;
    FActivateRequested = true;
    QCoreApplication::postEvent(this, new QEvent(kFormActivateEvent));
}

void TMainForm::CloseForSignal()
{
    // The presenter is told first, because close() leads through closeEvent to its FormCloseQuery.
    FPresenter->CloseForSignal();
    close();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // An accepted close only hides the window, so its exit code can still be read afterwards.
    if (FPresenter->FormCloseQuery() == TCloseAnswer::Keep)
        event->ignore();
    else
        event->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Only Escape without modifiers counts; Shift+Escape, for one, goes to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        FPresenter->StopRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, TWindowStart start)
{
    try {
        return std::make_unique<TMainForm>(kitFactory, settings, dialogs, std::move(start));
    } catch (const TInterrupted&) {
        // This handler stands before the general one so that an interrupted start ends without a
        // box. The caller sees the same nullptr in both cases.
        return nullptr;
    } catch (const std::exception&) {
        ShowExceptionBox(dialogs, std::current_exception());
        return nullptr;
    }
}

} // namespace kavro
