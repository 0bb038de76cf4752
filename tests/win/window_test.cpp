/*
 * Stands in for the user and the hardware in window tests: dialogs are answered from prepared
 * values, the kit is simulated, and real message boxes are answered from a second thread. A test
 * makes its form first. The factory given to the form then builds the chain of probe, port and kit
 * and leaves raw pointers to probe and kit in the fixture, through which tests look behind the
 * window. Clicks are sent synchronously, so answers must be queued before the click that needs
 * them.
 */
#include "tests/win/window_test.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/win32/text.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "sim/sim_kit.h"
#include "tests/support/hex_writer.h"

namespace kavro::win32::test {

void TFakeWin32Dialogs::Message(HWND owner, const std::string& text, TMessageIcon icon)
{
    boxes.push_back({text, icon, owner});
}

bool TFakeWin32Dialogs::Question(HWND, const std::string& text)
{
    questions.push_back(text);
    // The hook runs while the question is still open and before answerYes is read, so it can
    // inspect the window or change the answer to this very question.
    if (onQuestion)
        onQuestion();
    return answerYes;
}

void TFakeWin32Dialogs::ErrorBox(const std::string& text)
{
    errors.push_back(text);
}

bool TFakeWin32Dialogs::StartUpFailureBox(const std::string& text)
{
    startUpFailures.push_back(text);
    return changeSettings;
}

std::optional<std::string> TFakeWin32Dialogs::OpenFileName(HWND)
{
    // Counted even when no answer is queued, so a test can tell a dialog that returned nothing
    // from one that never opened.
    ++openCount;
    if (openAnswers.empty())
        return std::nullopt;
    std::optional<std::string> answer = std::move(openAnswers.front());
    openAnswers.pop_front();
    return answer;
}

// The chip name is copied into the factory, but clock, lines and kit are held by reference and
// must outlive it. The two pointers are set only when the factory runs, and they don't own what
// they point to.
TKitFactory SimKitFactory(const std::string& chip, TVirtualClock& clock, testing_support::TProbeLines*& lines,
                          TLORMAKITInterface*& kit)
{
    return [chip, &clock, &lines, &kit] {
        auto probe = std::make_unique<testing_support::TProbeLines>(sim::OpenSimulatedKit(chip, clock), clock);
        // Taken before the move below, which leaves probe empty.
        lines = probe.get();
        auto port = std::make_unique<TSPort>(std::move(probe), "COM1");
        auto made = std::make_unique<TLORMAKITInterface>(std::move(port), 1, clock);
        kit = made.get();
        return made;
    };
}

std::string Text(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // One character more for the terminating null: a text of 5 needs a buffer of 6, and the resize
    // below cuts it back to the 5 copied. A failed or empty read gives an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return Narrow(text);
}

std::string ToolTipText(HWND toolTip, HWND tool)
{
    // Longer than any hint; the size in characters is honoured by common
    // controls 6, older ones take 80 characters for granted.
    std::wstring text(1024, L'\0');
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = GetParent(tool);
    // The tool is looked up by its parent and its own handle together, so it must have been
    // registered with the window handle as its id; otherwise the result is empty.
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text.data();
    if (!SendMessageW(toolTip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)))
        return {};
    // Set again because the query above may have changed the structure's text pointer.
    info.lpszText = text.data();
    SendMessageW(toolTip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
    text.resize(std::wcslen(text.c_str()));
    return Narrow(text);
}

std::string CloseNotice()
{
    return kCloseNoticeText;
}

// Searches only top-level windows of the calling thread and returns the first match, or null.
HWND ThreadWindowOfClass(const wchar_t* className)
{
    struct TSearch {
        const wchar_t* className;
        HWND found;
    } search{className, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* wanted = reinterpret_cast<TSearch*>(context);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring_view(name) != wanted->className)
                return TRUE;
            wanted->found = window;
            // FALSE ends the enumeration at the first match.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// How often the answering thread looks for a new box. Wine reports no
// EVENT_OBJECT_SHOW and no window events at all for a box with an owner,
// so a window-event hook would miss them; the answerer looks instead.
constexpr DWORD kLookEveryMs = 10;

bool IsDialogBox(HWND window)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return std::wstring_view(name) == L"#32770";
}

} // namespace

// A nonzero processId watches that whole process; with 0, only the windows of threadId are
// watched.
TBoxAnswerer::TBoxAnswerer(DWORD processId, DWORD threadId, TAnswer answer)
    : FProcessId(processId), FThreadId(threadId), FAnswer(std::move(answer))
{
    // Made before the thread, which waits on it at once.
    FStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FThread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    if (FStop == nullptr || FThread == nullptr)
        throw std::runtime_error("no answering thread");
}

TBoxAnswerer::~TBoxAnswerer()
{
    SetEvent(FStop);
    // The thread uses this object's fields, so they must stay until it has ended. An answer in
    // progress is finished first.
    WaitForSingleObject(FThread, INFINITE);
    CloseHandle(FThread);
    CloseHandle(FStop);
}

DWORD WINAPI TBoxAnswerer::Main(void* context)
{
    auto* self = static_cast<TBoxAnswerer*>(context);
    const auto look = [](HWND window, LPARAM answerer) -> BOOL {
        auto* that = reinterpret_cast<TBoxAnswerer*>(answerer);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (that->FProcessId == 0 || process == that->FProcessId)
            that->Seen(window);
        return TRUE;
    };
    // The wait is also the timer: a timeout means look again, a set event ends the loop.
    while (WaitForSingleObject(self->FStop, kLookEveryMs) == WAIT_TIMEOUT) {
        if (self->FProcessId != 0)
            EnumWindows(look, reinterpret_cast<LPARAM>(self));
        else
            EnumThreadWindows(self->FThreadId, look, reinterpret_cast<LPARAM>(self));
    }
    return 0;
}

// Runs on the answering thread. A box not yet visible isn't remembered, so a later pass picks it
// up.
void TBoxAnswerer::Seen(HWND window)
{
    // Visible once the box has made its controls.
    if (!IsDialogBox(window) || !IsWindowVisible(window) || std::find(FSeen.begin(), FSeen.end(), window) != FSeen.end())
        return;
    // Remembered first, so that a box still open at the next pass isn't answered twice.
    FSeen.push_back(window);
    FAnswer(window);
    ++FAnswered;
}

std::string BoxText(HWND box)
{
    // A message box's text is its static control 0xFFFF.
    return Text(GetDlgItem(box, 0xFFFF));
}

std::string BoxCaption(HWND box)
{
    return Text(box);
}

HICON BoxIcon(HWND box)
{
    // stc1, the icon beside a message box's text.
    return reinterpret_cast<HICON>(SendMessageW(GetDlgItem(box, 0x0440), STM_GETICON, 0, 0));
}

// Posted rather than sent, so the caller doesn't wait while the box closes.
void PressBoxButton(HWND box, int id)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

void DrainMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A leftover WM_QUIT is dropped here, or it would end the message loop of the next test.
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
    }
}

void WindowTest::SetUp()
{
    DrainMessages();
}

void WindowTest::TearDown()
{
    // The form goes first, so that messages left by its destruction are drained too.
    form.reset();
    DrainMessages();
}

TMainForm& WindowTest::MakeForm(const std::string& chip, const std::string& commandLinePath)
{
    return MakeForm(chip, UnattendedRun(commandLinePath));
}

TMainForm& WindowTest::MakeForm(const std::string& chip, TWindowStart start)
{
    // The settings as saved for the simulated kit's bit phase: no first start.
    if (!settings.ReadString("SETUP", "Prodleva"))
        settings.WriteString("SETUP", "Prodleva", "1");
    form = std::make_unique<TMainForm>(SimKitFactory(chip, clock, lines, kit), settings, *formDialogs,
                                       std::move(start));
    return *form;
}

std::string WindowTest::File(const std::string& name, const std::string& bytes)
{
    return dir.Write(name, bytes);
}

std::string WindowTest::HexFile(const std::string& name, const std::vector<std::uint8_t>& data)
{
    return File(name, testing_support::IntelHexText(0, data));
}

void WindowTest::OpenThroughDialog(const std::string& path)
{
    // Goes behind answers already queued; the click returns only after the button's handler has
    // run.
    dialogs.openAnswers.push_back(path);
    Click(form->btnOpen);
}

void WindowTest::Click(HWND button)
{
    SendMessageW(button, BM_CLICK, 0, 0);
}

// Returns whether WM_QUIT was seen. It doesn't wait: an empty queue ends the loop even if the form
// is still open.
bool WindowTest::PumpUntilClosed()
{
    bool quit = false;
    MSG message;
    while (!form->Closed() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            continue;
        }
        // Lets the window handle dialog keys such as Tab first; what it takes must not be
        // dispatched again.
        if (!IsDialogMessageW(form->Handle(), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The loop above stops as soon as the form is closed, which can leave the WM_QUIT posted on
    // closing in the queue.
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        quit = true;
    return quit;
}

// Reads the chip through the kit itself, not the window, so the form's factory must have run and
// set kit.
std::vector<std::uint8_t> WindowTest::Flash(std::int32_t count)
{
    TMemoryStream flash;
    kit->ProgrammingEnable();
    kit->ReadFlash(flash, count, {});
    kit->SetResetLine(true);
    return flash.Bytes();
}

} // namespace kavro::win32::test
