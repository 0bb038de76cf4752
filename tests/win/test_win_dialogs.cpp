// The window with the system's own boxes and open dialog (TWinDialogs),
// answered from a second thread while the window's thread waits in them.

#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/win32/text.h"
#include "presenter/main_presenter.h"
#include "session/programming_session.h"
#include "session/status_texts.h"
#include "tests/support/hex_writer.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

// What one box showed before it was answered.
struct TShownBox {
    std::string text;
    std::string caption;
    HICON icon = nullptr;
    HWND owner = nullptr;
    bool hasCancel = false;
};

class RealDialogsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        formDialogs = &FRealDialogs;
    }

    // Answers every message box of this thread with OK, keeping what it showed.
    TBoxAnswerer PressOk()
    {
        return TBoxAnswerer(0, GetCurrentThreadId(), [this](HWND box) {
            shown.push_back({BoxText(box), BoxCaption(box), BoxIcon(box), GetWindow(box, GW_OWNER),
                             GetDlgItem(box, IDCANCEL) != nullptr});
            PressBoxButton(box, IDOK);
        });
    }

    std::vector<TShownBox> shown;

private:
    TWinDialogs FRealDialogs;
};

// A HEX file that the loader refuses, named on the command line: the
// application's error box says why, and the window goes on as at start-up.
TEST_F(RealDialogsTest, ErrorBoxForABadFileIsAnsweredAndTheWindowGoesOn)
{
    const std::string path = File("broken.hex", ":0100000012EE\r\n:00000001FF\r\n"); // wrong checksum
    TMainForm& window = MakeForm("AT89S52", path);
    {
        const TBoxAnswerer answerer = PressOk();
        window.Show();
        PumpUntilClosed();
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Soubor obsahuje nekorektní data.");
    EXPECT_EQ(shown[0].caption, "KAVRO");
    EXPECT_NE(shown[0].icon, nullptr);
    EXPECT_FALSE(shown[0].hasCancel);

    EXPECT_FALSE(window.Closed());
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_EQ(Text(window.lbFileName), "");
    EXPECT_FALSE(IsWindowEnabled(window.btnWrite));
}

// The two boxes of the window itself: owned by it, each with an icon and
// only an OK button; the close notice keeps its empty line.
TEST_F(RealDialogsTest, MismatchAndCloseNoticeBoxesBelongToTheWindow)
{
    TMainForm& window = MakeForm();
    {
        const TBoxAnswerer answerer = PressOk();
        window.Show();
        PumpUntilClosed();
        // The open dialog is not under test here: load as it would.
        const std::string path = HexFile("p.hex", {0x12});
        window.LoadFile(path);
        window.ShowLoadedFile(path);
        // The read-back differs from what was written.
        lines->onOperation = [&] { lines->invertData = Text(window.lbStatus) == StatusText(TStatus::Verifying); };
        Click(window.btnWrite);
        lines->onOperation = nullptr;
        SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, MismatchBoxText({TRunOutcome::Mismatch, 0x0000, 0x12, 0xED}));
    EXPECT_EQ(shown[1].text, "Po stisku tlačítka OK bude\n\nprocesor držen v resetu!");
    for (const TShownBox& box : shown) {
        EXPECT_EQ(box.caption, "KAVRO");
        EXPECT_EQ(box.owner, window.Handle());
        EXPECT_NE(box.icon, nullptr);
        EXPECT_FALSE(box.hasCancel);
    }
    EXPECT_TRUE(window.Closed());
}

// The open dialog: the three filters with the first one chosen, and a typed
// path with Czech letters that reaches the window unchanged.
TEST_F(RealDialogsTest, OpenDialogOffersTheFiltersAndTakesATypedPath)
{
    const std::filesystem::path file = dir.Dir() / std::filesystem::path(L"program č. 1.hex");
    std::ofstream(file, std::ios::binary) << testing_support::IntelHexText(0, {0x02, 0x00, 0x03});
    const std::wstring typed = file.wstring();

    std::vector<std::string> filters;
    LRESULT chosen = -1;
    TMainForm& window = MakeForm();
    {
        const TBoxAnswerer answerer(0, GetCurrentThreadId(), [&](HWND dialog) {
            const HWND types = GetDlgItem(dialog, 0x470); // cmb1: the file types
            chosen = SendMessageW(types, CB_GETCURSEL, 0, 0);
            const LRESULT count = SendMessageW(types, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                std::wstring item(static_cast<std::size_t>(SendMessageW(types, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
                item.resize(static_cast<std::size_t>(
                    SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
                filters.push_back(Narrow(item));
            }
            // edt1 (or the name combo cmb13): the file name.
            HWND name = GetDlgItem(dialog, 0x480);
            if (name == nullptr)
                name = GetDlgItem(dialog, 0x47c);
            SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
            PressBoxButton(dialog, IDOK);
        });
        Click(window.btnOpen);
        ASSERT_EQ(answerer.Answered(), 1);
    }
    EXPECT_EQ(filters, (std::vector<std::string>{
                           "Soubory programu (*.BIN; *.HEX; *.S19; *.S28; *.S37; *.SREC; *.MOT)",
                           "Programovací soubory (*.BIN; *.HEX)", "Binární soubory (*.BIN)", "IntelHEX soubory (*.HEX)",
                           "S-record soubory (*.S19; *.S28; *.S37; *.SREC; *.MOT)"}));
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + Narrow(typed));
    EXPECT_EQ(Text(window.lbFileSize), "Délka souboru: 3 B");
    EXPECT_TRUE(IsWindowEnabled(window.btnWrite));
}

} // namespace
} // namespace kavro::win32::test
