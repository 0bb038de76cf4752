#pragma once
// The window's dialogs behind one small interface: the message box owned by
// the window, the application's error box, the start-up's error box with
// its choice and the file-open dialog.
// TWinDialogs is the real thing (MessageBoxW, GetOpenFileNameW); tests may
// answer them without blocking. Texts are UTF-8.

#include <windows.h>

#include <optional>
#include <string>

#include "presenter/main_view.h"

namespace kavro::win32 {

// The application's title (kWindowTitle): the window's caption and every
// box's.
const wchar_t* ApplicationTitle();

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A message box owned by a window: caption "KAVRO", an icon, one OK
    // button; returns when it is dismissed.
    virtual void Message(HWND owner, const std::string& text, TMessageIcon icon) = 0;
    // A question box owned by a window: caption "KAVRO", buttons "Ano" (the
    // default) and "Ne" (Escape's); true for "Ano".
    virtual bool Question(HWND owner, const std::string& text) = 0;
    // The application's error box: caption "KAVRO", error icon, OK, modal to
    // the whole program. The text is shown as given.
    virtual void ErrorBox(const std::string& text) = 0;
    // The file-open dialog; std::nullopt when the operator cancels.
    virtual std::optional<std::string> OpenFileName(HWND owner) = 0;
    // The start-up's error box for a kit that cannot be opened: caption
    // "KAVRO", error icon, buttons "Změnit nastavení" and "Konec"; true for
    // the first.
    virtual bool StartUpFailureBox(const std::string& text) = 0;
};

class TWinDialogs final : public IDialogs {
public:
    void Message(HWND owner, const std::string& text, TMessageIcon icon) override;
    bool Question(HWND owner, const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    std::optional<std::string> OpenFileName(HWND owner) override;
    bool StartUpFailureBox(const std::string& text) override;
};

// The open dialog's filter as GetOpenFileNameW takes it: description and
// pattern pairs, each ended by a NUL, the list by a second NUL.
std::wstring OpenDialogFilter();


} // namespace kavro::win32
