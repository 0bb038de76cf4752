#include "app/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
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
#include "image/image_loader.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "core/messages.h"
#include "link/kit_interface.h"
#include "link/timing.h"
#include "doctor/doctor.h"
#include "session/programming_session.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

// Client area and the progress bar's height at the bottom edge.
constexpr int kClientWidth = 382;
constexpr int kClientHeight = 138;
constexpr int kProgressBarHeight = 13;
constexpr int kIconSize = 16;

// Posted once, at the first show or activation, to run FormActivate from the
// message loop rather than from inside the activation itself.
constexpr QEvent::Type kFormActivateEvent = static_cast<QEvent::Type>(QEvent::User + 0x4B);

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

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
    for (const int size : {kIconSize, 2 * kIconSize}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* icon,
                        const QRect& geometry)
{
    auto* button = new QPushButton(Text(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(SvgIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(geometry);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

// The layout's sizes fit its classic 8-point font. With a wider font a
// control keeps its top and height and grows to show its whole caption,
// moving left where it would pass the layout's right margin.
void FitCaption(QWidget* control)
{
    constexpr int kRightEdge = kClientWidth - 5;
    QRect place = control->geometry();
    const int needed = control->sizeHint().width();
    if (needed <= place.width())
        return;
    place.setWidth(needed);
    if (place.right() + 1 > kRightEdge)
        place.moveLeft(std::max(0, kRightEdge - needed));
    control->setGeometry(place);
}

void SetLabel(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace

// Holds every other command off while a run is in progress: the buttons and
// the check box are disabled and restored afterwards, and a close asked for
// meanwhile is carried out once the run is over.
class TMainForm::TRunLock {
public:
    explicit TRunLock(TMainForm& form)
        : FForm(form),
          FControls{form.btnWrite, form.btnReset, form.btnOpen, form.btnChipErase, form.cbVerifikace},
          FFocus(form.focusWidget())
    {
        FForm.FRunning = true;
        for (std::size_t i = 0; i < FControls.size(); ++i) {
            FEnabled[i] = FControls[i]->isEnabled();
            FControls[i]->setEnabled(false);
        }
    }
    ~TRunLock()
    {
        for (std::size_t i = 0; i < FControls.size(); ++i)
            FControls[i]->setEnabled(FEnabled[i]);
        if (FFocus != nullptr && FFocus->isEnabled() && FForm.isActiveWindow())
            FFocus->setFocus(Qt::OtherFocusReason);
        FForm.FRunning = false;
        if (FForm.FCloseDeferred) {
            FForm.FCloseDeferred = false;
            QMetaObject::invokeMethod(&FForm, &QWidget::close, Qt::QueuedConnection);
        }
    }
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

private:
    TMainForm& FForm;
    std::array<QWidget*, 5> FControls;
    std::array<bool, 5> FEnabled{};
    QWidget* FFocus;
};

TMainForm::TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs,
                     std::string commandLinePath, QWidget* parent)
    : QWidget(parent, Qt::Window), FSettings(settings), FDialogs(dialogs),
      FCommandLinePath(std::move(commandLinePath))
{
    BuildLayout();
    FKit = kitFactory();
    FImage = std::make_unique<TMemoryStream>();
    SetLabel(lbFileName, QString());
    SetLabel(lbFileSize, QString());
    SetLabel(lbStatus, QString());
    ShowProcessor();
    FSession = std::make_unique<TProgrammingSession>(*FKit);
    cbVerifikace->setChecked(ReadVerifyChoice(FSettings));
}

TMainForm::~TMainForm()
{
    FSession.reset();
    FKit.reset();
    FImage.reset();
    try {
        WriteVerifyChoice(FSettings, cbVerifikace->isChecked());
    } catch (const std::exception&) {
        ShowExceptionBox(FDialogs, std::current_exception());
    }
}

// The layout's widths were drawn for the classic 8-point font, whose
// "Verifikace zápisu" fits the check box's 105 pixels and leaves the status
// label room beside it. A wider fallback font is made smaller, half a point at
// a time, until that caption fits again.
void TMainForm::FitFontToLayout()
{
    constexpr int kCheckBoxWidth = 105;
    constexpr qreal kSmallestPointSize = 6.0;
    QFont shrunk = font();
    while (cbVerifikace->sizeHint().width() > kCheckBoxWidth && shrunk.pointSizeF() > kSmallestPointSize) {
        shrunk.setPointSizeF(shrunk.pointSizeF() - 0.5);
        setFont(shrunk);
    }
}

void TMainForm::BuildLayout()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Text(kApplicationTitle));
    setWindowIcon(SvgIcon(QStringLiteral(":/icons/kavro.svg")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);
    move(363, 302);

    // Created in the tab order, which is also the focus chain.
    btnWrite = MakeButton(this, "btnWrite", "Zápis programu", ":/icons/write.svg", {8, 64, 121, 25});
    btnWrite->setEnabled(false);
    btnReset = MakeButton(this, "btnReset", "Reset procesoru", ":/icons/reset.svg", {8, 96, 121, 25});
    btnOpen = MakeButton(this, "btnOpen", "Otevření souboru", ":/icons/open.svg", {8, 32, 121, 25});
    btnChipErase = MakeButton(this, "btnChipErase", "Smazání Flash", ":/icons/erase.svg", {256, 96, 121, 25});
    cbVerifikace = new QCheckBox(Text("Verifikace zápisu"), this);
    cbVerifikace->setObjectName(QStringLiteral("cbVerifikace"));
    cbVerifikace->setGeometry(272, 72, 105, 17);
    cbVerifikace->setChecked(true);
    FitFontToLayout();
    FitCaption(cbVerifikace);
    setTabOrder(btnWrite, btnReset);
    setTabOrder(btnReset, btnOpen);
    setTabOrder(btnOpen, btnChipErase);
    setTabOrder(btnChipErase, cbVerifikace);

    lbFileName = MakeLabel(this, "lbFileName", {8, 8, 52, 13});
    lbFileSize = MakeLabel(this, "lbFileSize", {136, 40, 44, 13});
    lbStatus = MakeLabel(this, "lbStatus", {136, 72, 38, 13});
    lbProcessor = MakeLabel(this, "lbProcessor", {136, 104, 55, 13});

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(0, kClientHeight - kProgressBarHeight, kClientWidth, kProgressBarHeight);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFocusPolicy(Qt::NoFocus);
    ProgressBar->hide();

    connect(btnOpen, &QPushButton::clicked, this, [this] { Guarded(&TMainForm::btnOpenClick); });
    connect(btnWrite, &QPushButton::clicked, this, [this] { Guarded(&TMainForm::btnWriteClick); });
    connect(btnReset, &QPushButton::clicked, this, [this] { Guarded(&TMainForm::btnResetClick); });
    connect(btnChipErase, &QPushButton::clicked, this, [this] { Guarded(&TMainForm::btnChipEraseClick); });
}

void TMainForm::Guarded(void (TMainForm::*handler)())
{
    // The same error box as TKavroApplication::notify shows; caught here so
    // that no exception unwinds through Qt's signal dispatch. An interrupt
    // is no error: the window is closing, so no box waits for an answer.
    try {
        (this->*handler)();
    } catch (const TInterrupted& e) {
        FInterrupted = true;
        SetLabel(lbStatus, QString::fromStdString(WithFullStop(e.Message())));
    } catch (const std::exception&) {
        ShowExceptionBox(FDialogs, std::current_exception());
    }
}

void TMainForm::LoadFile(const QString& path)
{
    auto scratch = std::make_unique<TMemoryStream>();
    LoadImageFile(QFile::encodeName(path).toStdString(), *scratch);
    FSession->CheckImage(*scratch);
    FImage = std::move(scratch);
}

void TMainForm::ShowLoadedFile(const QString& path)
{
    SetLabel(lbFileName, Text("Soubor: ") + path);
    SetLabel(lbFileSize, Text("Délka souboru: ") + QString::number(FImage->Size()) + Text(" B"));
    FImage->SetPosition(0);
    btnWrite->setEnabled(true);
}

void TMainForm::ShowProcessor()
{
    SetLabel(lbProcessor, Text("Procesor: ") + QString::fromStdString(FKit->ProcessorName()));
    // A name that is no chip is the adapter's or the wiring's doing more
    // often than the chip's: say why it may be and what finds out. A chip
    // that hides its signature has the status line's notice instead.
    const bool hidden = FKit->Presence() == TChipPresence::LockedHidden;
    lbProcessor->setToolTip(hidden ? QString() : QString::fromStdString(UnknownChipHint(FKit->Signature())));
    const QString locked = Text(StatusText(TStatus::ProbablyLocked));
    if (hidden)
        SetLabel(lbStatus, locked);
    else if (lbStatus->text() == locked)
        SetLabel(lbStatus, QString());
}

void TMainForm::SetStatus(const QString& text)
{
    SetLabel(lbStatus, text);
    QCoreApplication::processEvents();
}

void TMainForm::Progress(std::int32_t index)
{
    ProgressBar->setValue(index);
    QCoreApplication::processEvents();
}

void TMainForm::btnOpenClick()
{
    if (FRunning)
        return;
    const std::optional<QString> fileName = FDialogs.OpenFileName(this);
    if (!fileName)
        return;
    // Qt's dialogs answer with forward slashes everywhere; the label shows
    // the path as the operator's system writes it.
    const QString path = QDir::toNativeSeparators(*fileName);
    LoadFile(path);
    ShowLoadedFile(path);
}

// The window's side of the session: the status label, the progress bar and
// pending messages at every step and progress call.
class TMainForm::TWindowObserver final : public ISessionObserver {
public:
    TWindowObserver(TMainForm& form, bool verify) : FForm(form), FVerify(verify) {}

    void StepStarted(TSessionStep step, std::int32_t total) override
    {
        if (step == TSessionStep::Write) {
            FForm.SetStatus(Text(StatusText(TStatus::Writing)));
            FForm.ProgressBar->show();
            FForm.ProgressBar->setValue(0);
            FForm.ProgressBar->setMaximum(total);
        } else if (step == TSessionStep::Verify) {
            FForm.SetStatus(Text(StatusText(TStatus::Verifying)));
            FForm.ProgressBar->show();
            FForm.ProgressBar->setValue(0);
        }
    }
    void Progress(std::int32_t index) override { FForm.Progress(index); }
    void StepEnded(TSessionStep step) override
    {
        // The bar stays up between writing and verifying.
        if (step == TSessionStep::Verify || (step == TSessionStep::Write && !FVerify))
            FForm.ProgressBar->hide();
    }

private:
    TMainForm& FForm;
    bool FVerify;
};

void TMainForm::btnWriteClick()
{
    if (FRunning)
        return;
    // No chip answered at start-up: the error box says so, nothing is sent.
    FSession->RequireChip();
    TRunLock lock(*this);
    TWindowObserver observer(*this, cbVerifikace->isChecked());
    const TRunResult result = FSession->Run(*FImage, cbVerifikace->isChecked(), observer);

    ShowProcessor(); // a locked chip was identified again after its erase
    SetLabel(lbStatus, Text(StatusText(OutcomeStatus(result.outcome))));
    QCoreApplication::processEvents();
    if (result.outcome == TRunOutcome::Mismatch)
        FDialogs.MessageBox(this, Text(StatusText(TStatus::WriteError)), TMessageIcon::Error);
}

void TMainForm::btnResetClick()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Reset(observer);
}

void TMainForm::btnChipEraseClick()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Erase(observer); // refuses, before anything is sent, when no chip answers
    ShowProcessor();
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == kFormActivateEvent) {
        Guarded(&TMainForm::FormActivate);
        return true;
    }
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
    RequestFormActivate();
}

void TMainForm::RequestFormActivate()
{
    if (FActivateRequested)
        return;
    FActivateRequested = true;
    QCoreApplication::postEvent(this, new QEvent(kFormActivateEvent));
}

void TMainForm::FormActivate()
{
    if (FCommandLinePath.empty())
        return;
    const QString path = QFile::decodeName(QByteArray::fromStdString(FCommandLinePath));
    LoadFile(path);
    ShowLoadedFile(path);
    btnWrite->click();
    close();
}

void TMainForm::CloseForSignal()
{
    FSignalClose = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FRunning) {
        FCloseDeferred = true;
        event->ignore();
        return;
    }
    if (FClosed) {
        event->accept();
        return;
    }
    if (FInCloseNotice) {
        event->ignore();
        return;
    }
    FInCloseNotice = true;
    if (!FSignalClose)
        FormClose();
    FInCloseNotice = false;
    FClosed = true;
    event->accept();
}

void TMainForm::FormClose()
{
    FDialogs.MessageBox(this, Text("Po stisku tlačítka OK bude\n\nprocesor držen v resetu!"),
                        TMessageIcon::Information);
}

std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, std::string commandLinePath)
{
    try {
        return std::make_unique<TMainForm>(kitFactory, settings, dialogs, std::move(commandLinePath));
    } catch (const TInterrupted&) {
        return nullptr;
    } catch (const std::exception&) {
        ShowExceptionBox(dialogs, std::current_exception());
        return nullptr;
    }
}

} // namespace kavro
