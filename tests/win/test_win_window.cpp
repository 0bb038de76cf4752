// The Win32 window's start-up, layout, file opening, closing and settings.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/win32/application.h"
#include "app/win32/text.h"
#include "core/memory_stream.h"
#include "doctor/doctor.h"
#include "image/image_loader.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "session/status_texts.h"
#include "tests/support/hex_writer.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

// Builds the main window over a simulated kit and checks through Win32 calls what a user would
// see: texts, enabled states, places, fonts, focus and paints. The tests share the fixture's
// settings, dialogs and form, so order matters: settings are written before the window is made,
// and queued messages are pumped before focus or paints are checked. What one window writes on
// closing, the next one reads at its start. The command-line table at the end needs no window.
struct TStartUpCase {
    const char* chip;
    const char* processorLabel;
    const char* toolTip; // a part of the label's tool tip; "" for none at all
    const char* status;
};

// GoogleTest finds this by argument-dependent lookup and prints the chip for a failed case;
// without it the struct would appear as raw bytes.
void PrintTo(const TStartUpCase& c, std::ostream* out)
{
    *out << c.chip;
}

// WithParamInterface instead of TestWithParam, because WindowTest already brings ::testing::Test
// and TestWithParam would add it a second time.
class StartUpTest : public WindowTest, public ::testing::WithParamInterface<TStartUpCase> {};

TEST_P(StartUpTest, ShowsTheChipAndEmptyFileLabels)
{
    const TStartUpCase& startUp = GetParam();
    TMainForm& window = MakeForm(startUp.chip);
    EXPECT_EQ(Text(window.Handle()), "KAVRO");
    EXPECT_EQ(Text(window.lbProcessor), startUp.processorLabel);
    const std::string tip = ToolTipText(window.ProcessorToolTip, window.lbProcessor);
    if (*startUp.toolTip == '\0') {
        EXPECT_EQ(tip, "");
        // An empty expectation means that no tool is registered, not one with an empty text. The
        // file name label uses the same tool tip control, but no file is open yet, so the count is
        // 0.
        EXPECT_EQ(SendMessageW(window.ProcessorToolTip, TTM_GETTOOLCOUNT, 0, 0), 0);
    } else {
        EXPECT_NE(tip.find(startUp.toolTip), std::string::npos) << tip;
        EXPECT_NE(tip.find("kavro-cli doctor"), std::string::npos) << tip;
        // Whole: not cut at the 80 characters of the old tool tips.
        EXPECT_EQ(tip, UnknownChipHint(kit->Signature()));
    }
    // The label takes the mouse itself, else its tool tip never shows.
    RECT label;
    // WM_NCHITTEST takes screen coordinates, which GetWindowRect gives; one pixel inward is surely
    // inside. A static control without SS_NOTIFY would answer HTTRANSPARENT and pass the mouse to
    // its parent.
    GetWindowRect(window.lbProcessor, &label);
    EXPECT_EQ(SendMessageW(window.lbProcessor, WM_NCHITTEST, 0, MAKELPARAM(label.left + 1, label.top + 1)), HTCLIENT);
    EXPECT_EQ(Text(window.lbFileName), "");
    EXPECT_EQ(Text(window.lbFileSize), "");
    EXPECT_EQ(Text(window.lbStatus), startUp.status);
    EXPECT_FALSE(IsWindowEnabled(window.btnWrite));
    for (HWND control : {window.btnOpen, window.btnReset, window.btnChipErase, window.cbVerifikace})
        EXPECT_TRUE(IsWindowEnabled(control));
    EXPECT_EQ(SendMessageW(window.cbVerifikace, BM_GETCHECK, 0, 0), BST_CHECKED);
    // Reads the style bit itself, because IsWindowVisible is also false for a control whose parent
    // is hidden.
    EXPECT_FALSE(GetWindowLongPtrW(window.ProgressBar, GWL_STYLE) & WS_VISIBLE);
    // Start-up leaves the processor running.
    ASSERT_FALSE(lines->rts.empty());
    // The recorded RTS changes are in order, so the last one is the state the kit is left in.
    EXPECT_TRUE(lines->rts.back().on);
}

INSTANTIATE_TEST_SUITE_P(Chips, StartUpTest,
                         ::testing::Values(TStartUpCase{"AT89S52", "Procesor: AT89S52", "", ""},
                                           TStartUpCase{"AT89S51", "Procesor: AT89S51", "", ""},
                                           TStartUpCase{"AT89S8253", "Procesor: AT89S8253", "", ""},
                                           TStartUpCase{"none", "Procesor: 0xFFFFFF",
                                                        "Procesor neodpovídá: chybí napájení nebo krystal", ""},
                                           TStartUpCase{"none0", "Procesor: 0x000000",
                                                        "Linka CTS je stále zapnutá", ""},
                                           // Its signature hidden by the lock bits: the same name
                                           // as an empty socket, but the status line's notice in
                                           // place of the tool tip.
                                           TStartUpCase{"AT89S52,lock=3", "Procesor: 0xFFFFFF", "",
                                                        StatusText(TStatus::ProbablyLocked)}),
                         [](const ::testing::TestParamInfo<TStartUpCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "AT89S52,lock=3" becomes "AT89S52_lock_3". The results
                             // must also differ from one another.
                             std::string name = info.param.chip;
                             for (char& c : name)
                                 if (c == ',' || c == '=')
                                     c = '_';
                             return name;
                         });

// The production wiring: the kit interface reads the port from the
// settings, and COM1 maps to the simulated kit.
TEST_F(WindowTest, OpensTheKitNamedInTheSettings)
{
    // No "Port" is stored under SETUP, so the kit falls back to COM1, and the PORTS entry decides
    // what COM1 stands for.
    settings.WriteString("PORTS", "COM1", "sim:AT89S52");
    settings.WriteString("SETUP", "Prodleva", "1");
    const TKitFactory factory = [this] { return OpenKit(settings, clock); };
    form = CreateMainForm(factory, settings, dialogs, {});
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form->lbProcessor), "Procesor: AT89S52");
}

// One setting laid over a store whose port cannot be opened, and the error text that must come of
// it.
struct TStartUpFailure {
    const char* label;
    const char* section;
    const char* name;
    const char* value;
    // Marks the stored value as not being text, so that reading it fails before its content
    // matters.
    bool nonText;
    const char* message;
};

void PrintTo(const TStartUpFailure& c, std::ostream* out)
{
    *out << c.label;
}

class StartUpFailureTest : public WindowTest, public ::testing::WithParamInterface<TStartUpFailure> {};

TEST_P(StartUpFailureTest, ShowsTheErrorBoxAndSavesNothing)
{
    const TStartUpFailure& failure = GetParam();
    // The missing port is in place for every case, and the case's own value is written after it.
    // "BadProdleva" therefore has two faults, and its expected message shows that the delay is
    // judged before the port is opened.
    settings.WriteString("PORTS", "COM1", "\\\\.\\NO-SUCH-KAVRO-PORT");
    settings.WriteString("SETUP", "Prodleva", "1");
    settings.WriteString(failure.section, failure.name, failure.value);
    if (failure.nonText)
        settings.SetNonText(failure.section, failure.name);
    const TKitFactory factory = [this] { return OpenKit(settings, clock); };

    form = CreateMainForm(factory, settings, dialogs, {});

    EXPECT_EQ(form, nullptr);
    // Comparing whole vectors also proves that there was exactly one error box.
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{failure.message});
    EXPECT_TRUE(dialogs.boxes.empty());
    // Closing a window writes this value, so its absence shows that no window got as far as that.
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::nullopt);
    // Only this thread's windows: other test programs run beside this one.
    EXPECT_EQ(ThreadWindowOfClass(TMainForm::kClassName), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartUpFailureTest,
    ::testing::Values(
        TStartUpFailure{"PortMissing", "PORTS", "COM1", "\\\\.\\NO-SUCH-KAVRO-PORT", false,
                        "Sériový port COM1 nelze otevřít: takový port v systému není."},
        TStartUpFailure{"BadProdleva", "SETUP", "Prodleva", "-5", false, "Neplatná hodnota Prodleva: -5."},
        // Ends in "'", which sorts before ".": no full stop.
        TStartUpFailure{"PortNotText", "SETUP", "Port", "1", true, "Invalid data type for 'Port'"}),
    [](const ::testing::TestParamInfo<TStartUpFailure>& info) { return std::string(info.param.label); });

// Gives a control's rectangle in its parent's client coordinates, the ones the layout is written
// in. GetWindowRect alone gives screen coordinates, which change with the window's position.
RECT ClientPlace(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    // A RECT has the memory layout of two POINTs, hence the cast and the count of 2. The null
    // source window stands for the screen.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

struct TControlPlace {
    // A pointer to member, so that the table can be written before there is a window; it is
    // applied to the window in the loops below.
    HWND TMainForm::*member;
    // The fields right and bottom hold a size here, not an edge: {8, 32, 121, 25} reaches from x =
    // 8 to 129 and from y = 32 to 57.
    RECT place; // left, top, width, height at 96 dpi
    const char* caption;
    bool icon;
};

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem)
{
    const TControlPlace places[] = {
        {&TMainForm::btnOpen, {8, 32, 121, 25}, "Otevření souboru", true},
        {&TMainForm::btnWrite, {8, 64, 121, 25}, "Zápis programu", true},
        {&TMainForm::btnReset, {8, 96, 121, 25}, "Reset procesoru", true},
        {&TMainForm::btnChipErase, {256, 96, 121, 25}, "Smazání Flash", true},
        {&TMainForm::cbVerifikace, {272, 72, 105, 17}, "Verifikace zápisu", false},
        {&TMainForm::ProgressBar, {0, 125, 382, 13}, "", false},
    };
    TMainForm& window = MakeForm();
    // MulDiv rounds to the nearest pixel: at 120 dpi, 382 becomes 477.5 and so 478. Positions and
    // sizes are scaled separately, as the checks below expect.
    const auto scaled = [&window](LONG pixels) { return MulDiv(pixels, window.Dpi(), 96); };

    RECT client;
    GetClientRect(window.Handle(), &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, scaled(382));
    EXPECT_EQ(client.bottom, scaled(138));
    const LONG_PTR style = GetWindowLongPtrW(window.Handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    // Fixed size: a maximize box would only move the window.
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);

    for (const TControlPlace& place : places) {
        const HWND control = window.*place.member;
        const RECT rect = ClientPlace(control);
        EXPECT_EQ(rect.left, scaled(place.place.left)) << place.caption;
        EXPECT_EQ(rect.top, scaled(place.place.top)) << place.caption;
        EXPECT_EQ(rect.right - rect.left, scaled(place.place.right)) << place.caption;
        EXPECT_EQ(rect.bottom - rect.top, scaled(place.place.bottom)) << place.caption;
        EXPECT_EQ(Text(control), place.caption);
        // The check box without a picture answers 0, and so does the progress bar, which is no
        // button and does not know the message.
        EXPECT_EQ(SendMessageW(control, BM_GETIMAGE, IMAGE_ICON, 0) != 0, place.icon) << place.caption;
        // No button is the default button.
        if (place.icon) {
            // BS_PUSHBUTTON is 0, so the type bits must be masked out and compared; testing for
            // the bit would prove nothing.
            EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON) << place.caption;
        }
    }
    // Only positions are compared for the labels, since their sizes follow their texts.
    const std::pair<HWND, POINT> labels[] = {
        {window.lbFileName, {8, 8}}, {window.lbFileSize, {136, 40}}, {window.lbStatus, {136, 72}},
        {window.lbProcessor, {136, 104}}};
    for (const auto& [label, position] : labels) {
        const RECT rect = ClientPlace(label);
        EXPECT_EQ(rect.left, scaled(position.x));
        EXPECT_EQ(rect.top, scaled(position.y));
    }
    // PBM_GETRANGE returns the low limit for TRUE and the high limit for FALSE.
    EXPECT_EQ(SendMessageW(window.ProgressBar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(window.ProgressBar, PBM_GETRANGE, FALSE, 0), 100);

    // "MS Sans Serif" 8 pt; where it is missing, the system's dialog font,
    // made smaller (down to 6 pt) only as far as the check box needs.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window.btnOpen, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logical{};
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    const std::string face = Narrow(logical.lfFaceName);
    if (face == "MS Sans Serif") {
        // A negative lfHeight is a character height without internal leading. At 96 dpi, 8 pt is
        // 10.67 and so 11 pixels, stored as -11.
        EXPECT_EQ(logical.lfHeight, -MulDiv(8, window.Dpi(), 72));
    } else {
        // At 96 dpi the substitute font may thus be from 8 to 11 pixels high.
        EXPECT_LE(-logical.lfHeight, MulDiv(8, window.Dpi(), 72)) << face;
        EXPECT_GE(-logical.lfHeight, MulDiv(6, window.Dpi(), 72)) << face;
    }
    // The same handle is expected everywhere: the controls share one font and do not hold copies
    // of it.
    for (const TControlPlace& place : places)
        EXPECT_EQ(SendMessageW(window.*place.member, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
}

// Moved to a monitor of 150 %: the layout, the font and the pictures are
// made again for 144 pixels per inch.
TEST_F(WindowTest, LayoutFollowsTheMonitorsDpi)
{
    TMainForm& window = MakeForm();
    // Gives the labels a text, so that their resizing can be seen too.
    OpenThroughDialog(HexFile("p.hex", {0x01}));
    // From 96 dpi this makes 144, so the client area of 382 by 138 must become 573 by 207.
    const int dpi = window.Dpi() * 3 / 2;
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT suggested;
    GetWindowRect(window.Handle(), &suggested);
    // Sent by hand in the form Windows uses: the new dpi in both words of wParam, a suggested
    // rectangle in lParam. The rectangle passed is the old one, so a client area of the new size
    // can only come from the window's own layout.
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    EXPECT_EQ(window.Dpi(), dpi);
    RECT client;
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, scaled(382));
    EXPECT_EQ(client.bottom, scaled(138));
    const std::pair<HWND, RECT> places[] = {{window.btnOpen, {8, 32, 121, 25}},
                                            {window.btnChipErase, {256, 96, 121, 25}},
                                            {window.ProgressBar, {0, 125, 382, 13}}};
    for (const auto& [control, place] : places) {
        const RECT rect = ClientPlace(control);
        EXPECT_EQ(rect.left, scaled(place.left)) << Text(control);
        EXPECT_EQ(rect.top, scaled(place.top)) << Text(control);
        EXPECT_EQ(rect.right - rect.left, scaled(place.right)) << Text(control);
        EXPECT_EQ(rect.bottom - rect.top, scaled(place.bottom)) << Text(control);
    }
    // The labels keep their texts and grow with the font.
    EXPECT_EQ(Text(window.lbFileSize), "Délka souboru: 1 B");
    const RECT size = ClientPlace(window.lbFileSize);
    EXPECT_EQ(size.left, scaled(136));

    const auto font = reinterpret_cast<HFONT>(SendMessageW(window.btnOpen, WM_GETFONT, 0, 0));
    LOGFONTW logical{};
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    EXPECT_LE(-logical.lfHeight, MulDiv(8, dpi, 72));
    // Dpi() already gives the new value, and two thirds of it is the old one. Going from 96 to 144
    // dpi, the new height must be above 11 pixels and at most 16.
    EXPECT_GT(-logical.lfHeight, MulDiv(8, window.Dpi() * 2 / 3, 72));
    const auto icon = reinterpret_cast<HICON>(SendMessageW(window.btnOpen, BM_GETIMAGE, IMAGE_ICON, 0));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap, so the mask is measured instead. Its height would
    // cover two masks, but its width is the icon's.
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, scaled(16));
    // GetIconInfo makes copies of both bitmaps, which the caller must delete. The icon itself
    // stays with the button.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST_F(WindowTest, TabOrderAndFirstFocus)
{
    TMainForm& window = MakeForm();
    window.Show();
    // Comes back with the window still open; the focus is checked after the queued messages have
    // been handled.
    PumpUntilClosed();
    // btnWrite comes first in the tab order but is disabled without a file, so the focus falls to
    // the next control.
    EXPECT_EQ(GetFocus(), window.btnReset);

    // Enables btnWrite; GetNextDlgTabItem skips disabled controls, so the full circle cannot be
    // walked without a file.
    OpenThroughDialog(HexFile("p.hex", {0x01}));
    const HWND expected[] = {window.btnReset, window.btnOpen, window.btnChipErase, window.cbVerifikace,
                             window.btnWrite};
    // The order is a ring: starting from btnWrite, five steps visit the other four controls and
    // return to it.
    HWND at = window.btnWrite;
    for (const HWND next : expected) {
        at = GetNextDlgTabItem(window.Handle(), at, FALSE);
        EXPECT_EQ(at, next);
    }
}

// "kavro --open FILE": btnWrite is enabled at the start, and the first
// focus goes to it as the tab order says.
TEST_F(WindowTest, FirstFocusAfterOpenFollowsTheTabOrder)
{
    TMainForm& window = MakeForm("AT89S52", TWindowStart{TStartMode::Open, HexFile("p.hex", {0x01})});
    window.Show();
    PumpUntilClosed();
    EXPECT_NE(IsWindowEnabled(window.btnWrite), FALSE);
    EXPECT_EQ(GetFocus(), window.btnWrite);
}

// A path longer than the window: the label ends at the layout's right
// margin and cuts the path in its middle, keeping the file name; the whole
// path is its tool tip.
TEST_F(WindowTest, LongPathIsCutInItsMiddleWithTheWholePathAsTheToolTip)
{
    TMainForm& window = MakeForm();
    const std::string path =
        HexFile("a-rather-long-file-name-for-the-label-of-the-kavro-window-under-test.hex", {0x01});
    // Guards the premise: a path that fits into the label would prove nothing about cutting.
    ASSERT_GT(path.size(), 70u);
    OpenThroughDialog(path);

    // SS_PATHELLIPSIS shortens only what is drawn, so the control's text is still the whole path.
    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + path);
    EXPECT_NE(GetWindowLongPtrW(window.lbFileName, GWL_STYLE) & SS_PATHELLIPSIS, 0);
    RECT label;
    RECT client;
    GetWindowRect(window.lbFileName, &label);
    MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&label), 2);
    GetClientRect(window.Handle(), &client);
    EXPECT_LE(label.right, client.right);
    EXPECT_EQ(ToolTipText(window.ProcessorToolTip, window.lbFileName), path);
}

// The window opens where the user's last one closed, and keeps its place
// for the next start; a second copy opens a step lower right of the first.
TEST_F(WindowTest, OpensWhereItClosedAndASecondCopyBesideTheFirst)
{
    // Stored before the window is made, since it takes its place from the settings as it is built.
    settings.WriteString("SETUP", "OknoX", "200");
    settings.WriteString("SETUP", "OknoY", "150");
    TMainForm& window = MakeForm();
    window.Show();
    PumpUntilClosed();
    RECT first;
    GetWindowRect(window.Handle(), &first);
    EXPECT_EQ(first.left, 200);
    EXPECT_EQ(first.top, 150);

    // Built directly, because the fixture's form must go on holding the first window. The settings
    // still say 200, 150, so a shift can only come from noticing the first window: 24 pixels each
    // way at 96 dpi, to 224, 174.
    TMainForm second(SimKitFactory("AT89S52", clock, lines, kit), settings, *formDialogs,
                     TWindowStart{TStartMode::Plain, {}});
    RECT beside;
    GetWindowRect(second.Handle(), &beside);
    const int step = MulDiv(24, window.Dpi(), 96);
    EXPECT_EQ(beside.left, first.left + step);
    EXPECT_EQ(beside.top, first.top + step);

    // Moves the first window away from its stored place, so that the values read below can only
    // have been written by the close.
    SetWindowPos(window.Handle(), nullptr, 260, 170, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(settings.ReadString("SETUP", "OknoX"), std::optional<std::string>("260"));
    EXPECT_EQ(settings.ReadString("SETUP", "OknoY"), std::optional<std::string>("170"));
}

TEST_F(WindowTest, CancelledOpenChangesNothing)
{
    TMainForm& window = MakeForm();
    Click(window.btnOpen);
    // The dialog did come up; no answer was prepared for it, which counts as cancelling.
    EXPECT_EQ(dialogs.openCount, 1);
    EXPECT_EQ(Text(window.lbFileName), "");
    EXPECT_EQ(Text(window.lbFileSize), "");
    EXPECT_FALSE(IsWindowEnabled(window.btnWrite));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(WindowTest, OpenedFileShowsItsFullPathAndSize)
{
    TMainForm& window = MakeForm();
    // Five data bytes, which the size label must count. The "&" has to come back single in the
    // label's text, not doubled to keep the static control from reading it as a mnemonic mark.
    const std::string path = HexFile("my program & co.hex", {0x02, 0x00, 0x30, 0x12, 0x34});
    OpenThroughDialog(path);

    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + path);
    EXPECT_EQ(Text(window.lbFileSize), "Délka souboru: 5 B");
    EXPECT_TRUE(IsWindowEnabled(window.btnWrite));
    // Loading must leave the image at its start, so that the next reader begins with the first
    // byte.
    EXPECT_EQ(window.Image().Position(), 0);
    // The labels size themselves to their text.
    const RECT name = ClientPlace(window.lbFileName);
    const RECT size = ClientPlace(window.lbFileSize);
    EXPECT_GT(name.right - name.left, size.right - size.left);
    EXPECT_GT(size.right - size.left, 44 * window.Dpi() / 96);
}

// A path with Czech letters reaches the loader as UTF-8 and shows unchanged.
TEST_F(WindowTest, PathWithCzechLettersShowsUnchanged)
{
    TMainForm& window = MakeForm();
    // Made from a wide literal, so that the name on disk does not depend on the system's code
    // page.
    const std::filesystem::path wide = dir.Dir() / std::filesystem::path(L"zkouška čřž.bin");
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before the window loads it.
    std::ofstream(wide, std::ios::binary) << std::string("\x12\x34\x56", 3);
    const std::string path = Narrow(wide.wstring());

    OpenThroughDialog(path);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(Text(window.lbFileName), "Soubor: " + path);
    EXPECT_EQ(Text(window.lbFileSize), "Délka souboru: 3 B");
}

TEST_F(WindowTest, VerifikaceIsKeptBetweenRuns)
{
    // Nothing is stored yet, so the box starts checked and BM_CLICK clears it. The value reaches
    // the store when the form closes.
    SendMessageW(MakeForm().cbVerifikace, BM_CLICK, 0, 0);
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("0"));

    EXPECT_EQ(SendMessageW(MakeForm().cbVerifikace, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(form->cbVerifikace, BM_CLICK, 0, 0);
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));

    // Written at every end, also when it did not change.
    settings.WriteString("SETUP", "Verifikace", "7");
    // A stored value other than "0" and "1" shows as checked, and closing puts "1" in its place.
    EXPECT_EQ(SendMessageW(MakeForm().cbVerifikace, BM_GETCHECK, 0, 0), BST_CHECKED);
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));
}

TEST_F(WindowTest, ClosingShowsTheResetNoticeOnce)
{
    TMainForm& window = MakeForm();
    window.Show();
    PumpUntilClosed();
    // Sent, not posted, so the notice box has come and gone when the call returns.
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
    EXPECT_EQ(dialogs.boxes[0].icon, TMessageIcon::Information);
    EXPECT_EQ(dialogs.boxes[0].owner, window.Handle());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(PumpUntilClosed()); // the message loop ends
    // The close has been dealt with, so a repeated one must not add a second box.
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// Every WM_PAINT of a control: its text and the part to paint, against the
// whole of its client area that its parent shows.
class TPaintRecorder {
public:
    // One WM_PAINT as it arrived, with both rectangles in the control's own client coordinates.
    struct TPaint {
        std::string text;
        RECT update;
        RECT client;
    };

    explicit TPaintRecorder(HWND control) : FControl(control)
    {
        // The control keeps this object's address as the reference data that Proc gets back, so
        // the recorder must stay where it is.
        SetWindowSubclass(control, Proc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    // Must run before the recorder's memory goes, else the next message would reach Proc with a
    // dangling pointer. The recorders are locals of the test, so they end before the fixture's
    // window.
    ~TPaintRecorder() { RemoveWindowSubclass(FControl, Proc, 1); }
    // A copy would not be the object the control points to, and its destructor would take the
    // original's subclass away.
    TPaintRecorder(const TPaintRecorder&) = delete;
    TPaintRecorder& operator=(const TPaintRecorder&) = delete;

    // Whether some paint with this text covered the whole control.
    bool PaintedWhole(const std::string& text) const
    {
        // The update rectangle has to reach the client rectangle on all four sides. With a client
        // area from 0 to 100, a paint of the strip from 60 to 100 does not count, nor does a whole
        // paint of another text.
        return std::any_of(paints.begin(), paints.end(), [&text](const TPaint& paint) {
            return paint.text == text && paint.update.left <= paint.client.left &&
                   paint.update.top <= paint.client.top && paint.update.right >= paint.client.right &&
                   paint.update.bottom >= paint.client.bottom;
        });
    }

    std::vector<TPaint> paints;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
    {
        if (message == WM_PAINT) {
            TPaint paint{Text(window), {}, {}};
            // Must be read before the control handles the message: BeginPaint validates the region
            // and would leave an empty rectangle. FALSE leaves the background unerased.
            GetUpdateRect(window, &paint.update, FALSE);
            // The part of the control inside its parent: a long file name
            // runs past the window's edge.
            RECT own;
            RECT parent;
            GetClientRect(window, &own);
            GetClientRect(GetParent(window), &parent);
            // Brings the parent's area into the control's coordinates. For a label at x = 8 in a
            // parent 382 wide it runs from -8 to 374, so a label 500 wide is cut to 0 to 374.
            MapWindowPoints(GetParent(window), window, reinterpret_cast<POINT*>(&parent), 2);
            IntersectRect(&paint.client, &own, &parent);
            reinterpret_cast<TPaintRecorder*>(self)->paints.push_back(paint);
        }
        // The control must still paint itself; otherwise its region would stay invalid and
        // WM_PAINT would keep coming.
        return DefSubclassProc(window, message, wParam, lParam);
    }

    HWND FControl;
};

// A word-wrapping label whose text changes and size grows or shrinks must
// paint all of its new text, not only the strip a resize uncovers: the
// status line of a second run, and the name of a second file.
TEST_F(WindowTest, EveryLabelChangeRepaintsTheWholeLabel)
{
    TMainForm& window = MakeForm();
    window.Show();
    PumpUntilClosed();
    OpenThroughDialog(HexFile("a.hex", {0x01, 0x02}));
    Click(window.btnWrite);
    PumpUntilClosed();

    // Attached after the first run, so its paints are not counted, while the labels already hold a
    // text and a size to change from.
    const TPaintRecorder status(window.lbStatus);
    const TPaintRecorder fileName(window.lbFileName);
    const TPaintRecorder fileSize(window.lbFileSize);
    // Both the name and the size text become longer than for the first file, so those labels grow.
    const std::string longer = HexFile("a program with a much longer name.hex", std::vector<std::uint8_t>(300, 0x12));
    OpenThroughDialog(longer);
    PumpUntilClosed();
    Click(window.btnWrite);
    PumpUntilClosed();

    EXPECT_TRUE(fileName.PaintedWhole("Soubor: " + longer));
    EXPECT_TRUE(fileSize.PaintedWhole("Délka souboru: 300 B"));
    // "Writing" and "Verifying" are passing texts, found here because the recorder keeps its
    // paints. Each must have been drawn in full while the run went on.
    for (const char* text : {StatusText(TStatus::Writing), StatusText(TStatus::Verifying), StatusText(TStatus::WriteOk)})
        EXPECT_TRUE(status.PaintedWhole(text)) << text;
}

// The whole command line as a process receives it, program name first, and the start it must lead
// to.
struct TCommandLineCase {
    const wchar_t* commandLine;
    TWindowStart start;
};

void PrintTo(const TCommandLineCase& c, std::ostream* out)
{
    *out << Narrow(c.commandLine);
}

class CommandLinePathTest : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(CommandLinePathTest, TailWithOnePairOfQuotesRemoved)
{
    // Mode and path are compared separately, so a failure shows which of the two is wrong.
    const TWindowStart start = WindowStart(GetParam().commandLine);
    EXPECT_EQ(start.mode, GetParam().start.mode);
    EXPECT_EQ(start.path, GetParam().start.path);
}

// The program name is dropped, quoted or not, along with the blanks after it. The rest is one path
// even with spaces and no quotes. Quotes go only when a single pair encloses the rest: "a" "b"
// starts and ends with a quote, yet keeps all four.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLinePathTest,
    ::testing::Values(TCommandLineCase{L"kavro.exe", {}},
                      TCommandLineCase{L"\"C:\\Program Files\\KAVRO\\kavro.exe\"", {}},
                      TCommandLineCase{L"\"C:\\Program Files\\KAVRO\\kavro.exe\" \"C:\\Data\\blink me.hex\"",
                                       UnattendedRun("C:\\Data\\blink me.hex")},
                      TCommandLineCase{L"kavro.exe   C:\\Data\\blink me.hex", UnattendedRun("C:\\Data\\blink me.hex")},
                      TCommandLineCase{L"kavro.exe \"C:\\Zkouška\\čřž.hex\"", UnattendedRun("C:\\Zkouška\\čřž.hex")},
                      TCommandLineCase{L"kavro.exe \"a\" \"b\"", UnattendedRun("\"a\" \"b\"")},
                      // The context menu's "Otevřít v KAVRO".
                      TCommandLineCase{L"\"C:\\Program Files\\KAVRO\\kavro.exe\" --open \"C:\\Zkouška\\čř ž.hex\"",
                                       {TStartMode::Open, "C:\\Zkouška\\čř ž.hex"}},
                      TCommandLineCase{L"kavro.exe --settings", {TStartMode::Settings, {}}}));

} // namespace
} // namespace kavro::win32::test
