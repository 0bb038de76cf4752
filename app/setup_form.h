#pragma once
// TSetupForm: the settings window ("Nastavení KAVRO") on Qt. It builds the
// controls from the layout table and shows what the presenter
// (presenter/setup_presenter.h) says; the doctor's check runs on a thread
// of its own, so the window's event loop goes on while it runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "presenter/main_presenter.h"
#include "presenter/setup_presenter.h"
#include "presenter/setup_view.h"
#include "presenter/window_start.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kavro {

class IDialogs;
class TMainForm;
class TSettingsStore;

class TSetupForm final : public QDialog, private ISetupView {
    Q_OBJECT

public:
    // settings, dialogs and the environment's clock must outlive the window.
    TSetupForm(TSettingsStore& settings, TSetupEnvironment environment, IDialogs& dialogs,
               QWidget* parent = nullptr);
    ~TSetupForm() override;

    TSetupForm(const TSetupForm&) = delete;
    TSetupForm& operator=(const TSetupForm&) = delete;

    bool Checking() const { return FPresenter->Checking(); }
    // Whether "Uložit" wrote the settings.
    bool Saved() const { return FSaved; }

    QComboBox* cbPort = nullptr;
    QComboBox* cbChip = nullptr;
    QLineEdit* edDevice = nullptr;
    QLineEdit* edDelay = nullptr;
    QLineEdit* edReadDelay = nullptr;
    QCheckBox* cbFast = nullptr;
    QPushButton* btnCheck = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPlainTextEdit* mmReport = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    // Escape and the close button: as "Zrušit".
    void reject() override;

private:
    void BuildLayout();
    QWidget* Control(TSetupControlId id) const;

    // ISetupView
    void SetPortItems(const std::vector<std::string>& captions) override;
    void SetChipItems(const std::vector<std::string>& captions) override;
    void SetChipIndex(int index) override;
    int ChipIndex() override;
    void SetPortIndex(int index) override;
    int PortIndex() override;
    void SetFieldText(TSetupControlId field, const std::string& text) override;
    std::string FieldText(TSetupControlId field) override;
    void SetChecked(TSetupControlId checkBox, bool checked) override;
    bool Checked(TSetupControlId checkBox) override;
    void EnableControl(TSetupControlId control, bool enabled) override;
    void AppendReport(const std::string& line) override;
    void ShowBusy(bool busy) override;
    void ShowError(const std::string& text) override;
    void WakeUp() override;
    void CloseWindow(bool saved) override;

    IDialogs& FDialogs;
    std::vector<QWidget*> FControls; // in the layout table's order
    std::unique_ptr<TSetupPresenter> FPresenter;
    bool FSaved = false;
};

// The settings window with the ports present and the doctor on the
// programs' device openers and clock; true when it saved.
bool RunSetupForm(TSettingsStore& settings, IClock& clock, IDialogs& dialogs);

// The main window's start: a kit that cannot be opened gives the error box
// with "Změnit nastavení" and "Konec" (presenter/start_up.h), the first
// running runSettings; nullptr when the window was not built (every other
// failure shown in the application's error box, as CreateMainForm does).
std::unique_ptr<TMainForm> StartMainForm(const TKitFactory& kitFactory, TSettingsStore& settings,
                                         IDialogs& dialogs, const TWindowStart& start,
                                         const std::function<bool()>& runSettings);

} // namespace kavro
