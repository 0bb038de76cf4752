#pragma once
// What the settings window's presenter asks of a window toolkit: fill and
// read its fields, enable them, show the doctor's report and progress, show
// a box, close. Texts are UTF-8. Each toolkit's TSetupForm implements it and
// forwards its controls' events to TSetupPresenter.

#include <string>
#include <vector>

namespace kavro {

// The settings window's controls, in the order of its layout table
// (setup_layout.h), which is the tab order of those that take the focus.
enum class TSetupControlId : unsigned char {
    lbPort,
    cbPort,      // the ports present, then "zařízení"
    lbDevice,
    edDevice,    // the typed path, for "zařízení"
    lbDelay,
    edDelay,     // "Prodleva"
    lbReadDelay,
    edReadDelay, // "ProdlevaCteni"
    lbChip,
    cbChip,      // "Procesor": "automaticky", then every chip's name
    cbFast,      // "Rychle"
    btnCheck,    // "Prověřit"
    ProgressBar,
    mmReport,    // the doctor's report, read-only
    btnSave,     // "Uložit"
    btnCancel,   // "Zrušit"
};

class ISetupView {
public:
    virtual ~ISetupView() = default;

    // The port list's items, and which one is chosen.
    virtual void SetPortItems(const std::vector<std::string>& captions) = 0;
    virtual void SetPortIndex(int index) = 0;
    virtual int PortIndex() = 0;
    // The chip choice's items (cbChip), and which one is chosen.
    virtual void SetChipItems(const std::vector<std::string>& captions) = 0;
    virtual void SetChipIndex(int index) = 0;
    virtual int ChipIndex() = 0;
    // An edit field's text (edDevice, edDelay, edReadDelay) or the whole
    // report (mmReport).
    virtual void SetFieldText(TSetupControlId field, const std::string& text) = 0;
    virtual std::string FieldText(TSetupControlId field) = 0;
    virtual void SetChecked(TSetupControlId checkBox, bool checked) = 0;
    virtual bool Checked(TSetupControlId checkBox) = 0;
    virtual void EnableControl(TSetupControlId control, bool enabled) = 0;
    // The report's next line, shown at its end.
    virtual void AppendReport(const std::string& line) = 0;
    // The progress bar moving while the check runs, hidden otherwise.
    virtual void ShowBusy(bool busy) = 0;
    // A box owned by the window: caption "KAVRO", error icon, OK.
    virtual void ShowError(const std::string& text) = 0;
    // Asks the window's thread to call TSetupPresenter::CheckProgress soon.
    // Called from the check's own thread: it must only post.
    virtual void WakeUp() = 0;
    // Ends the window; saved tells whether "Uložit" wrote the settings.
    virtual void CloseWindow(bool saved) = 0;
};

} // namespace kavro
