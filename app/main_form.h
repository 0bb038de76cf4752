#pragma once
// TMainForm: the operator's window. It owns the kit interface and the image
// stream; opens program files, runs the programming run (erase, write,
// optional read-back and compare), resets the processor and erases its
// flash, and with a path from the command line programs that file by itself
// and closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kavro {

class IDialogs;
class TLORMAKITInterface;
class TMemoryStream;
class TProgrammingSession;
class TSettingsStore;

// Creates the kit interface when the window is built: it opens the port and
// identifies the chip, raising Exception when it cannot.
using TKitFactory = std::function<std::unique_ptr<TLORMAKITInterface>()>;

class TMainForm final : public QWidget {
    Q_OBJECT

public:
    // commandLinePath: the file for the unattended run, empty for none.
    // settings and dialogs must outlive the window.
    TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs,
              std::string commandLinePath, QWidget* parent = nullptr);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The controls, in the window's order.
    QProgressBar* ProgressBar = nullptr;
    QLabel* lbProcessor = nullptr;
    QLabel* lbFileName = nullptr;
    QLabel* lbFileSize = nullptr;
    QPushButton* btnWrite = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnChipErase = nullptr;
    QLabel* lbStatus = nullptr;
    QCheckBox* cbVerifikace = nullptr;

    // Loads a file into a scratch stream and takes it as the image only when
    // it is accepted: a rejected file leaves image, labels and btnWrite as
    // they were. Raises the loader's Exception.
    void LoadFile(const QString& path);
    // File labels after a successful load; image position 0; btnWrite on.
    void ShowLoadedFile(const QString& path);

    // True while a programming run is in progress.
    bool Running() const { return FRunning; }

    // A signal asked the program to end (its handler has raised the kit's
    // interrupt flag): a run in progress stops at its next instruction with
    // the processor released, then the window closes without its close
    // notice, which nobody may be there to answer.
    void CloseForSignal();
    // Whether a command was cut short by the interrupt flag; its status
    // label then says so.
    bool Interrupted() const { return FInterrupted; }
    TMemoryStream& Image() { return *FImage; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class TRunLock;
    class TWindowObserver;

    void FitFontToLayout();
    void BuildLayout();
    // Runs a button's handler; an exception goes to the application's error
    // box, as every other handler's does.
    void Guarded(void (TMainForm::*handler)());

    void btnOpenClick();
    void btnWriteClick();
    void btnResetClick();
    void btnChipEraseClick();
    void FormActivate();
    void FormClose();

    void RequestFormActivate();
    void SetStatus(const QString& text);
    // "Procesor: " and the chip's name; for a chip whose lock hides its
    // signature the status label says it is probably locked (until a write
    // or an erase has identified it again).
    void ShowProcessor();
    void Progress(std::int32_t index);

    TSettingsStore& FSettings;
    IDialogs& FDialogs;
    std::string FCommandLinePath;
    std::unique_ptr<TLORMAKITInterface> FKit;
    std::unique_ptr<TMemoryStream> FImage;
    std::unique_ptr<TProgrammingSession> FSession;

    bool FActivateRequested = false;
    bool FRunning = false;
    bool FCloseDeferred = false;
    bool FInCloseNotice = false;
    bool FClosed = false;
    bool FSignalClose = false;
    bool FInterrupted = false;
};

// Builds the window and reports a start-up failure (port, settings) in the
// application's error box; nullptr then, and nothing is saved. A start-up
// that the interrupt flag cut short shows no box either.
std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, std::string commandLinePath);

} // namespace kavro
