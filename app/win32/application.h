#pragma once
// The application's side of the window: the error box for exceptions that
// leave a handler, the command-line path of the unattended run and the
// message loop. Every message the window handles passes through its window
// procedure's guard, which shows such an exception here and goes on.

#include <windows.h>

#include <exception>
#include <string>

#include "presenter/window_start.h"

namespace kavro::win32 {

class IDialogs;

// Shows a caught exception (kavro::Exception or another std::exception) in
// the application's error box, with the full stop of WithFullStop; anything
// else is thrown on.
void ShowExceptionBox(IDialogs& dialogs, std::exception_ptr error);

// A form's window procedure finds its form here: kept in GWLP_USERDATA from
// WM_NCCREATE on, where it comes as CREATESTRUCTW's lpCreateParams; nullptr
// before.
void* FormOfWindow(HWND window, UINT message, LPARAM lParam);

// Runs a message's handler inside the guard around every message: an
// exception goes to the error box (ShowExceptionBox), the message counts as
// handled and the program goes on.
template <typename THandler>
LRESULT Guarded(IDialogs& dialogs, THandler&& handler)
{
    try {
        return handler();
    } catch (const std::exception&) {
        ShowExceptionBox(dialogs, std::current_exception());
        return 0;
    }
}

// What the command line asks of the window: WindowStartFromTail of the
// tail of GetCommandLineW after the program's name (CommandLineTail), in
// UTF-8.
TWindowStart WindowStart();
// The same for a given command line.
TWindowStart WindowStart(const std::wstring& commandLine);

// Handles every message waiting in this thread's queue, keyboard navigation
// of the window included, and returns. A WM_QUIT met here is posted again for
// the message loop.
void ProcessPendingMessages(HWND window);

// The message loop: runs until WM_QUIT; returns its exit code.
int RunMessageLoop(HWND window);

} // namespace kavro::win32
