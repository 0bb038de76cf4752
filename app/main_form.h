#pragma once
// TMainForm: the operator's window on Qt. It builds the controls from the
// layout table and shows what the presenter (presenter/main_presenter.h)
// says; the presenter owns the kit interface and the image stream and does
// what the buttons ask.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "presenter/main_presenter.h"
#include "presenter/main_view.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kavro {

class IDialogs;
class TMemoryStream;
class TSettingsStore;

class TMainForm final : public QWidget, private IMainView {
    Q_OBJECT

public:
    // start: what the command line asks for (window_start.h). settings and
    // dialogs must outlive the window.
    TMainForm(const TKitFactory& kitFactory, TSettingsStore& settings, IDialogs& dialogs, TWindowStart start,
              QWidget* parent = nullptr);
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

    // Loads a file and takes it only when it is accepted (the presenter's
    // LoadFile); raises the loader's Exception.
    void LoadFile(const QString& path);
    // File labels after a successful load; image position 0; btnWrite on.
    void ShowLoadedFile(const QString& path);

    // True while a programming run is in progress.
    bool Running() const { return FPresenter->Running(); }

    // A signal asked the program to end (its handler has raised the kit's
    // interrupt flag): a run in progress stops at its next instruction with
    // the processor released, then the window closes without its close
    // notice, which nobody may be there to answer.
    void CloseForSignal();
    // Whether a command was cut short by the interrupt flag; its status
    // label then says so.
    bool Interrupted() const { return FPresenter->Interrupted(); }
    // What the program ends with (the presenter's ExitCode).
    int ExitCode() const { return FPresenter->ExitCode(); }
    TMemoryStream& Image() { return FPresenter->Image(); }

    // Called when the window is asked to open the settings window; without
    // one nothing happens.
    std::function<void()> onOpenSettings;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape asks whether to stop a run in progress.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FitFontToLayout();
    void BuildLayout();
    QWidget* Control(TControlId id) const;

    void btnOpenClick() { FPresenter->btnOpenClick(); }
    void btnWriteClick() { FPresenter->btnWriteClick(); }
    void btnResetClick() { FPresenter->btnResetClick(); }
    void btnChipEraseClick() { FPresenter->btnChipEraseClick(); }
    void FormActivate() { FPresenter->FormActivate(); }
    void RequestFormActivate();

    // IMainView
    void SetText(TControlId label, const std::string& text) override;
    void SetTitle(const std::string& title) override;
    void SetHint(TControlId label, const std::string& hint) override;
    void EnableControl(TControlId control, bool enabled) override;
    void SetChecked(TControlId checkBox, bool checked) override;
    void ShowProgressBar(bool shown) override;
    void SetProgressMaximum(std::int32_t maximum) override;
    void SetProgress(std::int32_t position) override;
    void ProcessPendingMessages() override;
    void RememberFocus() override;
    void RestoreFocus() override;
    void Click(TControlId button) override;
    std::optional<std::string> AskFileName() override;
    void ShowMessage(const std::string& text, TMessageIcon icon) override;
    bool AskYesNo(const std::string& question) override;
    void ShowError(std::exception_ptr error) override;
    void Close() override;
    void CloseLater() override;
    void OpenSettings() override;

    IDialogs& FDialogs;
    QWidget* FFocus = nullptr;
    std::unique_ptr<TMainPresenter> FPresenter;
    bool FActivateRequested = false;
};

// Builds the window and reports a start-up failure (port, settings) in the
// application's error box; nullptr then, and nothing is saved. A start-up
// that the interrupt flag cut short shows no box either.
std::unique_ptr<TMainForm> CreateMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                          IDialogs& dialogs, TWindowStart start);

} // namespace kavro
