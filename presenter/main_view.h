#pragma once
// What the main window's presenter asks of a window toolkit: set a text,
// enable a control, move and show the progress bar, ask for a file, show a
// box, close. Texts are UTF-8. Each toolkit's TMainForm implements it and
// forwards its controls' events to TMainPresenter.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kavro {

// The window's controls, in the order of the layout table (window_layout.h):
// the first five take commands, in the tab order.
enum class TControlId : unsigned char {
    btnWrite,
    btnReset,
    btnOpen,
    btnChipErase,
    cbVerifikace,
    lbFileName,
    lbFileSize,
    lbStatus,
    lbProcessor,
    ProgressBar,
};

enum class TMessageIcon { Information, Error };

class IMainView {
public:
    virtual ~IMainView() = default;

    // A label's new text: the label sizes itself to it and shows it whole.
    virtual void SetText(TControlId label, const std::string& text) = 0;
    // The window's title.
    virtual void SetTitle(const std::string& title) = 0;
    // The label's tool tip; empty text: none.
    virtual void SetHint(TControlId label, const std::string& hint) = 0;
    virtual void EnableControl(TControlId control, bool enabled) = 0;
    virtual void SetChecked(TControlId checkBox, bool checked) = 0;

    virtual void ShowProgressBar(bool shown) = 0;
    virtual void SetProgressMaximum(std::int32_t maximum) = 0;
    virtual void SetProgress(std::int32_t position) = 0;

    // Repaints and handles the messages waiting, so that the window stays
    // responsive while a command blocks its thread.
    virtual void ProcessPendingMessages() = 0;
    // The focus before a run disables the controls, and back after it.
    virtual void RememberFocus() = 0;
    virtual void RestoreFocus() = 0;
    // Presses a button through its own click operation.
    virtual void Click(TControlId button) = 0;

    // The file-open dialog; std::nullopt when the operator cancels.
    virtual std::optional<std::string> AskFileName() = 0;
    // A message box owned by the window: caption "KAVRO", an icon, OK.
    virtual void ShowMessage(const std::string& text, TMessageIcon icon) = 0;
    // A question box owned by the window: caption "KAVRO", buttons "Ano"
    // (the default) and "Ne" (also Escape's and the close button's); true
    // for "Ano".
    virtual bool AskYesNo(const std::string& question) = 0;
    // The application's error box for a caught exception.
    virtual void ShowError(std::exception_ptr error) = 0;

    // Asks the window to close now, through its close request.
    virtual void Close() = 0;
    // The same from the message loop, once the current command is over.
    virtual void CloseLater() = 0;
    // The settings window; a toolkit without one does nothing.
    virtual void OpenSettings() = 0;
};

} // namespace kavro
