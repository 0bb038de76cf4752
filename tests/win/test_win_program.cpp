// kavro.exe as the operator starts it: with a file on its command line, on
// the user's registry settings, which name the simulated kit with a flash
// file. The boxes of that other process are answered from here.
//
// With KAVRO_PROGRAM_BY_VERB set, the file is programmed the way the
// installed "Naprogramovat v KAVRO" verb of the context menu runs it: its
// registered command line, with the file for %1.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/setup_form.h"
#include "app/win32/text.h"
#include "settings/settings_store.h"
#include "tests/support/hex_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

// How long the program may take before the test gives up on it (a bound
// against a hang, not a measure of speed).
constexpr DWORD kProgramTimeoutMs = 120'000;

std::wstring WindowsPath(const std::string& hostPath)
{
    // Under wine the host's root is drive Z:.
    std::wstring path = L"Z:" + Widen(hostPath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

struct TFinished {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::string> boxes;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program reads the user's own settings: HKEY_CURRENT_USER\KAVRO
        // of the test prefix, which no other test uses.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"KAVRO");
        const auto settings = OpenUserSettings();
        settings->WriteString("SETUP", "Prodleva", "1");
        settings->WriteString("PORTS", "COM1", "sim:AT89S52,flash=" + FFlash);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"KAVRO"); }

    // Starts kavro.exe on a file and answers its boxes with OK, keeping
    // their texts; with closeAfterError the window is closed after the
    // first box, as the operator would after a failed unattended run.
    // With a switch ("--open") the program is started with it before the
    // file, and whileRunning is called with its process id before the test
    // waits for its end.
    TFinished Run(const std::string& file, bool closeAfterError = false, const std::wstring& switches = {},
                  const std::function<void(DWORD)>& whileRunning = {})
    {
        HANDLE process = nullptr;
        const std::wstring path = Widen(file);
        // The program and its command line: kavro.exe of the build (a switch
        // before the file), or the command of the installed context-menu
        // verb with the file for %1.
        std::wstring exe = WindowsPath(KAVRO_WIN32_EXE);
        const std::wstring before = switches.empty() ? L"" : switches + L" ";
        std::wstring commandLine = L"\"" + exe + L"\" " + before + L"\"" + path + L"\"";
        if (switches.empty() && std::getenv("KAVRO_PROGRAM_BY_VERB") != nullptr) {
            commandLine = VerbCommand(L"SystemFileAssociations\\.hex\\shell\\KAVRO.Program\\command");
            const std::size_t placeholder = commandLine.find(L"%1");
            EXPECT_NE(placeholder, std::wstring::npos) << Narrow(commandLine);
            if (placeholder != std::wstring::npos)
                commandLine.replace(placeholder, 2, path);
            exe.clear();
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        EXPECT_TRUE(CreateProcessW(exe.empty() ? nullptr : exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   0, nullptr, nullptr, &startup, &started))
            << GetLastError();
        if (started.hThread != nullptr)
            CloseHandle(started.hThread);
        process = started.hProcess;
        TFinished finished;
        if (process == nullptr)
            return finished;
        {
            const TBoxAnswerer answerer(GetProcessId(process), 0, [&](HWND box) {
                finished.boxes.push_back(BoxText(box));
                PressBoxButton(box, IDOK);
                if (closeAfterError && finished.boxes.size() == 1)
                    CloseMainWindow(GetProcessId(process));
            });
            if (whileRunning)
                whileRunning(GetProcessId(process));
            EXPECT_EQ(WaitForSingleObject(process, kProgramTimeoutMs), WAIT_OBJECT_0);
        }
        GetExitCodeProcess(process, &finished.exitCode);
        if (finished.exitCode == STILL_ACTIVE)
            TerminateProcess(process, 1);
        CloseHandle(process);
        return finished;
    }

    // The default value of a key under HKEY_CLASSES_ROOT ("" when missing).
    static std::wstring VerbCommand(const wchar_t* key)
    {
        wchar_t value[1024] = {};
        DWORD size = sizeof value;
        if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            return {};
        return value;
    }

    static void CloseMainWindow(DWORD processId) { PostMessageW(MainWindow(processId), WM_CLOSE, 0, 0); }

    // The program's main window, nullptr while it has none.
    static HWND MainWindow(DWORD processId)
    {
        struct TSearch {
            DWORD processId;
            HWND found;
        } search{processId, nullptr};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* wanted = reinterpret_cast<TSearch*>(context);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                wchar_t name[32] = {};
                GetClassNameW(window, name, 32);
                if (process != wanted->processId || std::wstring_view(name) != TMainForm::kClassName)
                    return TRUE;
                wanted->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    testing_support::TScratchDir FDir{"kavro-win-program"};
    std::string FFlash = FDir.Path("flash.bin");
};

TEST_F(ProgramTest, FileOnTheCommandLineIsProgrammedAndTheProgramEnds)
{
    const std::vector<std::uint8_t> program{0x75, 0x90, 0x00, 0x80, 0xFE};
    const std::filesystem::path wide = FDir.Dir() / std::filesystem::path(L"blink č.hex");
    std::ofstream(wide, std::ios::binary) << testing_support::IntelHexText(0, program);
    const std::string file = Narrow(wide.wstring());

    const TFinished finished = Run(file);

    EXPECT_EQ(finished.exitCode, 0u);
    EXPECT_EQ(finished.boxes, std::vector<std::string>{CloseNotice()});
    std::vector<std::uint8_t> flash = FDir.Read("flash.bin");
    ASSERT_GE(flash.size(), program.size());
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 5), program);
    EXPECT_EQ(OpenUserSettings()->ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));
}

TEST_F(ProgramTest, BadFileShowsTheErrorBoxAndTheWindowStaysUntilClosed)
{
    const std::string file = FDir.Write("broken.hex", std::string(":0100000012EE\r\n:00000001FF\r\n"));

    const TFinished finished = Run(file, true);

    // The program ends as kavro-cli's write does for a file it cannot load.
    EXPECT_EQ(finished.exitCode, 2u);
    EXPECT_EQ(finished.boxes, (std::vector<std::string>{"Soubor obsahuje nekorektní data.", CloseNotice()}));
    // Nothing was written: the flash file, saved on close, is erased flash.
    const std::vector<std::uint8_t> flash = FDir.Read("flash.bin");
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flash.front(), 0xFF);
}

// No chip answering: the refusal, then the close notice; the program ends
// with kavro-cli's code for a chip that is not programmed.
TEST_F(ProgramTest, UnattendedRunWithoutAChipEndsWithTheWriteErrorCode)
{
    OpenUserSettings()->WriteString("PORTS", "COM1", "sim:none");
    const std::string file = FDir.Write("p.hex", testing_support::IntelHexText(0, {0x75, 0x90, 0x00}));

    const TFinished finished = Run(file, true);

    EXPECT_EQ(finished.exitCode, 1u);
    ASSERT_EQ(finished.boxes.size(), 2u);
    EXPECT_EQ(finished.boxes[0].rfind("Procesor neodpovídá", 0), 0u) << finished.boxes[0];
}

// The context menu's "Otevřít v KAVRO": the window starts with the file
// loaded (its name label says so) and programs nothing; the operator closes it.
TEST_F(ProgramTest, OpenSwitchShowsTheFileAndProgramsNothing)
{
    const std::string file = FDir.Write("blink č.hex", testing_support::IntelHexText(0, {0x75, 0x90, 0x00}));
    std::string shown;
    const TFinished finished = Run(file, false, L"--open", [&shown](DWORD processId) {
        for (int look = 0; look < 12'000 && shown.empty(); ++look) {
            const HWND window = MainWindow(processId);
            if (window != nullptr)
                shown = Text(GetDlgItem(window, TMainForm::ControlId(TControlId::lbFileName)));
            if (shown.empty())
                Sleep(10);
        }
        CloseMainWindow(processId);
    });

    EXPECT_EQ(shown, "Soubor: " + file);
    EXPECT_EQ(finished.exitCode, 0u);
    EXPECT_EQ(finished.boxes, std::vector<std::string>{CloseNotice()});
    const std::vector<std::uint8_t> flash = FDir.Read("flash.bin");
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flash.front(), 0xFF);
}

// kavro.exe on a command-line tail of its own, answering each box of it.
class SetupProgramTest : public ProgramTest {
protected:
    DWORD Start(const std::wstring& tail, const TBoxAnswerer::TAnswer& answer,
                const std::function<void(DWORD)>& whileRunning)
    {
        const std::wstring exe = WindowsPath(KAVRO_WIN32_EXE);
        std::wstring commandLine = L"\"" + exe + L"\"" + (tail.empty() ? L"" : L" " + tail);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        EXPECT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &started))
            << GetLastError();
        if (started.hProcess == nullptr)
            return STILL_ACTIVE;
        CloseHandle(started.hThread);
        {
            const TBoxAnswerer answerer(started.dwProcessId, 0, answer);
            whileRunning(started.dwProcessId);
            EXPECT_EQ(WaitForSingleObject(started.hProcess, kProgramTimeoutMs), WAIT_OBJECT_0);
        }
        DWORD exitCode = STILL_ACTIVE;
        GetExitCodeProcess(started.hProcess, &exitCode);
        if (exitCode == STILL_ACTIVE)
            TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hProcess);
        return exitCode;
    }

    // The process's settings window, waited for (nullptr when none came).
    static HWND SetupWindow(DWORD processId)
    {
        for (int look = 0; look < 12'000; ++look) {
            HWND window = nullptr;
            while ((window = FindWindowExW(nullptr, window, TSetupForm::kClassName, nullptr)) != nullptr) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == processId && IsWindowVisible(window))
                    return window;
            }
            Sleep(10);
        }
        return nullptr;
    }

    // Every text of a box's controls, and its button with a caption.
    static std::vector<std::string> Texts(HWND box)
    {
        std::vector<std::string> texts;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM found) -> BOOL {
                reinterpret_cast<std::vector<std::string>*>(found)->push_back(Text(child));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        return texts;
    }
    static HWND Button(HWND box, const std::string& caption)
    {
        struct TSearch {
            std::string caption;
            HWND found;
        } search{caption, nullptr};
        EnumChildWindows(
            box,
            [](HWND child, LPARAM context) -> BOOL {
                auto* wanted = reinterpret_cast<TSearch*>(context);
                if (Text(child) != wanted->caption)
                    return TRUE;
                wanted->found = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
};

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A port that cannot be opened: the box offers the settings window; saved
// there, the start goes on to the main window on the port chosen.
TEST_F(SetupProgramTest, APortThatCannotBeOpenedOffersTheSettingsWindow)
{
    const auto settings = OpenUserSettings();
    const std::string simulated = *settings->ReadString("PORTS", "COM1");
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "Změnit nastavení" : "Konec");
        settings->WriteString("PORTS", "COM1", "/nonexistent/kavro-tty");
        std::vector<std::vector<std::string>> boxes;
        const DWORD exitCode = Start(
            L"",
            [&](HWND box) {
                boxes.push_back(Texts(box));
                if (boxes.size() == 1)
                    PostMessageW(Button(box, change ? "Změnit nastavení" : "Konec"), BM_CLICK, 0, 0);
                else
                    PressBoxButton(box, IDOK); // the main window's close notice
            },
            [&](DWORD processId) {
                if (!change)
                    return;
                const HWND setup = SetupWindow(processId);
                ASSERT_NE(setup, nullptr);
                const auto control = [setup](TSetupControlId id) {
                    return GetDlgItem(setup, TSetupForm::ControlId(id));
                };
                const HWND list = control(TSetupControlId::cbPort);
                SendMessageW(list, CB_SETCURSEL, SendMessageW(list, CB_GETCOUNT, 0, 0) - 1, 0);
                SendMessageW(control(TSetupControlId::edDevice), WM_SETTEXT, 0,
                             reinterpret_cast<LPARAM>(Widen(simulated).c_str()));
                SendMessageW(control(TSetupControlId::btnSave), BM_CLICK, 0, 0);
                HWND window = nullptr;
                for (int look = 0; look < 12'000 && window == nullptr; ++look) {
                    window = MainWindow(processId);
                    if (window == nullptr)
                        Sleep(10);
                }
                ASSERT_NE(window, nullptr);
                PostMessageW(window, WM_CLOSE, 0, 0);
            });

        EXPECT_EQ(exitCode, 0u);
        ASSERT_FALSE(boxes.empty());
        // The port's message, then why (what the system said).
        EXPECT_TRUE(std::any_of(boxes[0].begin(), boxes[0].end(),
                                [](const std::string& text) { return text.rfind("Sériový port COM1 nelze otevřít", 0) == 0; }))
            << ::testing::PrintToString(boxes[0]);
        EXPECT_TRUE(Contains(boxes[0], "Změnit nastavení"));
        EXPECT_TRUE(Contains(boxes[0], "Konec"));
        EXPECT_EQ(boxes.size(), change ? 2U : 1U);
        EXPECT_EQ(settings->ReadString("PORTS", "COM1"),
                  std::optional<std::string>(change ? simulated : "/nonexistent/kavro-tty"));
        EXPECT_EQ(settings->ReadString("SETUP", "Verifikace"),
                  change ? std::optional<std::string>("1") : std::nullopt);
    }
}

// The unattended run on a port that is no kit: a path that does not open,
// and (when the environment names one) a port that opens but has no modem
// lines, which the window names as kavro-cli does instead of blaming the
// chip. "Konec" ends the program with kavro-cli's code for the port.
TEST_F(SetupProgramTest, UnattendedRunOnAPortThatIsNoKitEndsWithThePortCode)
{
    char testPort[16] = {};
    const DWORD length = GetEnvironmentVariableA("KAVRO_TEST_COM_PORT", testPort, sizeof testPort);
    struct TPortCase {
        std::string port; // Port=
        std::string path; // PORTS/COMn, "" for the port's own device
        std::string message;
    };
    std::vector<TPortCase> cases{{"1", "/nonexistent/kavro-tty", "Sériový port COM1 nelze otevřít"}};
    if (length > 3 && length < sizeof testPort)
        cases.push_back({std::string(testPort).substr(3), "",
                         "Zařízení " + std::string(testPort) + " nemá modemové signály sériového portu nebo bylo odpojeno."});
    const std::string file = FDir.Write("p.hex", testing_support::IntelHexText(0, {0x75, 0x90, 0x00}));
    for (const TPortCase& c : cases) {
        SCOPED_TRACE(c.message);
        const auto settings = OpenUserSettings();
        settings->WriteString("SETUP", "Port", c.port);
        if (!c.path.empty())
            settings->WriteString("PORTS", "COM" + c.port, c.path);
        std::vector<std::vector<std::string>> boxes;
        const DWORD exitCode = Start(
            L"\"" + Widen(file) + L"\"",
            [&](HWND box) {
                boxes.push_back(Texts(box));
                PostMessageW(Button(box, "Konec"), BM_CLICK, 0, 0);
            },
            [](DWORD) {});

        EXPECT_EQ(exitCode, 3u);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(std::any_of(boxes[0].begin(), boxes[0].end(),
                                [&](const std::string& text) { return text.rfind(c.message, 0) == 0; }))
            << ::testing::PrintToString(boxes[0]);
    }
}

// kavro.exe's own boxes: closed during a slow unattended run, the window
// asks "Přerušit běh?"; "Ano" stops the run, a box says what the chip holds,
// and the program ends as an interrupted run does.
TEST_F(SetupProgramTest, CloseDuringAnUnattendedRunAsksAndAnoStopsIt)
{
    OpenUserSettings()->WriteString("SETUP", "Prodleva", "1000");
    const std::string file = FDir.Write("p.hex", testing_support::IntelHexText(0, std::vector<std::uint8_t>(512, 0x5A)));
    std::vector<std::vector<std::string>> boxes;
    const DWORD exitCode = Start(
        L"\"" + Widen(file) + L"\"",
        [&](HWND box) {
            boxes.push_back(Texts(box));
            const HWND yes = Button(box, "Ano");
            if (yes != nullptr)
                PostMessageW(yes, BM_CLICK, 0, 0);
            else
                PressBoxButton(box, IDOK);
        },
        [&](DWORD processId) {
            // The run is on once the title tells its part done.
            for (int look = 0; look < 12'000; ++look) {
                const HWND window = MainWindow(processId);
                if (window != nullptr && Text(window).rfind("KAVRO – ", 0) == 0) {
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    return;
                }
                Sleep(10);
            }
            ADD_FAILURE() << "the run never began";
        });

    EXPECT_EQ(exitCode, 130u);
    ASSERT_GE(boxes.size(), 3u) << ::testing::PrintToString(boxes);
    EXPECT_TRUE(Contains(boxes[0], "Přerušit běh?")) << ::testing::PrintToString(boxes[0]);
    EXPECT_TRUE(Contains(boxes[0], "Ne")) << ::testing::PrintToString(boxes[0]);
    EXPECT_TRUE(Contains(boxes[1], "Běh byl přerušen, procesor může být naprogramován jen zčásti."))
        << ::testing::PrintToString(boxes[1]);
    const std::vector<std::uint8_t> flash = FDir.Read("flash.bin");
    EXPECT_LT(std::count(flash.begin(), flash.end(), 0x5A), 512) << "the run went on to its end";
}

// The Start menu's "Nastavení KAVRO": the settings window alone; "Zrušit"
// ends the program and writes nothing.
TEST_F(SetupProgramTest, SettingsSwitchOpensTheSettingsWindowAlone)
{
    bool mainWindowSeen = false;
    const DWORD exitCode = Start(
        L"--settings", [](HWND box) { PressBoxButton(box, IDOK); },
        [&](DWORD processId) {
            const HWND setup = SetupWindow(processId);
            ASSERT_NE(setup, nullptr);
            EXPECT_EQ(Text(setup), "Nastavení KAVRO");
            mainWindowSeen = MainWindow(processId) != nullptr;
            SendMessageW(GetDlgItem(setup, TSetupForm::ControlId(TSetupControlId::btnCancel)), BM_CLICK, 0, 0);
        });

    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(mainWindowSeen);
    EXPECT_EQ(OpenUserSettings()->ReadString("SETUP", "Verifikace"), std::nullopt);
    EXPECT_EQ(OpenUserSettings()->ReadString("SETUP", "Port"), std::nullopt);
}

} // namespace
} // namespace kavro::win32::test
