/*
 * Turns escaped exceptions into error boxes, ties window handles to their form objects, reads the
 * start mode from the command line and pumps messages. The blocking loop and the one that only
 * empties the queue share Dispatch, so keyboard navigation works the same while a long run keeps
 * the window alive.
 */
#include "app/win32/application.h"

#include "app/win32/dialogs.h"
#include "app/win32/text.h"
#include "core/command_line.h"
#include "core/exception.h"
#include "core/messages.h"

namespace kavro::win32 {

namespace {

void Dispatch(HWND window, MSG& message)
{
    // IsDialogMessageW moves the focus on Tab and the arrow keys; a message it has processed must
    // not be dispatched a second time.
    if (window != nullptr && IsDialogMessageW(window, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

} // namespace

void ShowExceptionBox(IDialogs& dialogs, std::exception_ptr error)
{
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        message = WithFullStop(e.Message());
    } catch (const std::exception& e) {
        // The runtime's own texts are in the ANSI code page.
        message = Narrow(Widen(WithFullStop(e.what()), true));
    }
    dialogs.ErrorBox(message);
}

void* FormOfWindow(HWND window, UINT message, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        void* created = reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    return reinterpret_cast<void*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

TWindowStart WindowStart(const std::wstring& commandLine)
{
    return WindowStartFromTail(CommandLineTail(Narrow(commandLine)));
}

TWindowStart WindowStart()
{
    const wchar_t* commandLine = GetCommandLineW();
    return WindowStart(commandLine != nullptr ? std::wstring(commandLine) : std::wstring());
}

void ProcessPendingMessages(HWND window)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PM_REMOVE has taken the quit message away, so without this RunMessageLoop would
            // never see it. Returning at once matters as well: another peek would fetch the
            // reposted message again, without end.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(window, message);
    }
}

int RunMessageLoop(HWND window)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        Dispatch(window, message);
    return static_cast<int>(message.wParam);
}

} // namespace kavro::win32
