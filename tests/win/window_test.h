#pragma once
// Fixture of the Win32 window tests: the real TMainForm in this process on
// the simulated kit with a virtual clock, driven by messages and read back
// through the controls. Dialogs answer at once; the settings are in memory.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/dialogs.h"
#include "app/win32/main_form.h"
#include "core/clock.h"
#include "core/serial_lines.h"
#include "tests/support/probe_lines.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
class TLORMAKITInterface;
}

namespace kavro::win32::test {

// Records every box and answers the open dialog from a queue (an empty
// queue cancels).
class TFakeWin32Dialogs final : public IDialogs {
public:
    struct TBox {
        std::string text;
        TMessageIcon icon;
        HWND owner;
    };

    void Message(HWND owner, const std::string& text, TMessageIcon icon) override;
    bool Question(HWND owner, const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    std::optional<std::string> OpenFileName(HWND owner) override;
    bool StartUpFailureBox(const std::string& text) override;

    std::vector<TBox> boxes;
    std::vector<std::string> errors;
    // The questions asked, and the answer to each ("Ano" when true).
    std::vector<std::string> questions;
    bool answerYes = false;
    std::function<void()> onQuestion;
    std::deque<std::optional<std::string>> openAnswers;
    int openCount = 0;
    // The start-up error boxes and the answer to them ("Změnit nastavení").
    std::vector<std::string> startUpFailures;
    bool changeSettings = false;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window on a simulated kit ("AT89S52", "none", ...), hidden.
    TMainForm& MakeForm(const std::string& chip = "AT89S52", const std::string& commandLinePath = {});
    // The same with what the command line asks for.
    TMainForm& MakeForm(const std::string& chip, TWindowStart start);
    // Destroys the window as at the end of the program.
    void CloseForm() { form.reset(); }

    // A file in the test's scratch folder; returns its UTF-8 path.
    std::string File(const std::string& name, const std::string& bytes);
    std::string HexFile(const std::string& name, const std::vector<std::uint8_t>& data);
    // Opens a file through btnOpen and the open dialog.
    void OpenThroughDialog(const std::string& path);
    // Presses a button as the operator does (BM_CLICK).
    static void Click(HWND button);
    // Handles pending messages until the window is closed or none is left;
    // true when WM_QUIT was posted.
    bool PumpUntilClosed();
    // The chip's first count flash bytes, read through the kit interface.
    std::vector<std::uint8_t> Flash(std::int32_t count);

    TFakeWin32Dialogs dialogs;
    // The dialogs MakeForm gives the window: the fake ones unless a test
    // points it at the real ones.
    IDialogs* formDialogs = &dialogs;
    TMemorySettings settings;
    TVirtualClock clock;
    testing_support::TScratchDir dir{"kavro-win-window"};
    testing_support::TProbeLines* lines = nullptr;       // owned by the kit interface
    TLORMAKITInterface* kit = nullptr;  // owned by the window
    std::unique_ptr<TMainForm> form;
};

// Answers the dialog boxes (class "#32770") that a thread or a process
// shows, from a thread of its own, while the tested thread is held in the
// box's modal loop. answer runs on the answering thread with the box: it
// reads the box and presses one of its buttons; it is called once for each
// box shown, until the answerer is destroyed.
class TBoxAnswerer {
public:
    using TAnswer = std::function<void(HWND box)>;

    // processId 0: the boxes of this process's thread threadId.
    TBoxAnswerer(DWORD processId, DWORD threadId, TAnswer answer);
    ~TBoxAnswerer();
    TBoxAnswerer(const TBoxAnswerer&) = delete;
    TBoxAnswerer& operator=(const TBoxAnswerer&) = delete;

    int Answered() const { return FAnswered; }

private:
    static DWORD WINAPI Main(void* self);
    void Seen(HWND window);

    DWORD FProcessId;
    DWORD FThreadId;
    TAnswer FAnswer;
    HANDLE FStop = nullptr;
    HANDLE FThread = nullptr;
    std::vector<HWND> FSeen;
    std::atomic<int> FAnswered{0};
};

// The parts of a shown box, for an answer.
std::string BoxText(HWND box);     // the message
std::string BoxCaption(HWND box);
HICON BoxIcon(HWND box);
// Presses a button of the box (IDOK, IDCANCEL, ...).
void PressBoxButton(HWND box, int id);

// A control's text in UTF-8.
std::string Text(HWND window);
// The text a tool tip control holds for a child window of its owner; empty
// when the window is none of its tools.
std::string ToolTipText(HWND toolTip, HWND tool);
// The kit factory of MakeForm, for tests that build the window themselves.
TKitFactory SimKitFactory(const std::string& chip, TVirtualClock& clock, testing_support::TProbeLines*& lines,
                          TLORMAKITInterface*& kit);
// The message of the close notice.
std::string CloseNotice();
// A top-level window of this thread with the given class, or nullptr.
HWND ThreadWindowOfClass(const wchar_t* className);
// Drops every message waiting in this thread's queue, WM_QUIT included.
void DrainMessages();

} // namespace kavro::win32::test
