// kavro-cli.exe in the user's console: it shows its messages in UTF-8 and
// gives the console back in the user's code page on every way out, a
// Ctrl+C in the middle of a run included.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session/status_texts.h"
#include "tests/support/hex_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

// The user's code page in these tests: the Central European OEM one.
constexpr UINT kUserCodePage = 852;
// A bound against a hang, not a measure of speed.
constexpr DWORD kProgramTimeoutMs = 120'000;

BOOL WINAPI IgnoreControl(DWORD type)
{
    return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
}

std::wstring Widen(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    return wide;
}

struct TChild {
    PROCESS_INFORMATION process{};
    HANDLE out = nullptr; // the read end of its standard output
};

class CliConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests share a console with kavro-cli.exe; a test run from a
        // pipe has none of its own.
        if (GetConsoleOutputCP() == 0) {
            FreeConsole();
            const BOOL allocated = AllocConsole();
            ASSERT_TRUE(allocated) << GetLastError();
        }
        ASSERT_NE(GetConsoleOutputCP(), 0u) << "no console";
        FEarlier = GetConsoleOutputCP();
        ASSERT_TRUE(SetConsoleOutputCP(kUserCodePage));
        // The Ctrl+C sent to the console reaches this process too.
        SetConsoleCtrlHandler(IgnoreControl, TRUE);
    }
    void TearDown() override
    {
        SetConsoleCtrlHandler(IgnoreControl, FALSE);
        SetConsoleOutputCP(FEarlier);
    }

    // Starts kavro-cli.exe in this console, its standard output on a pipe
    // and its standard error nowhere.
    TChild Start(const std::vector<std::string>& args)
    {
        // The build's path on the host; under wine the host's root is Z:.
        std::wstring program = L"Z:" + Widen(KAVRO_CLI_EXE);
        for (wchar_t& c : program)
            if (c == L'/')
                c = L'\\';
        std::wstring command = L"\"" + program + L"\"";
        for (const std::string& arg : args)
            command += L" \"" + Widen(arg) + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd;
        startup.hStdError = nul;
        TChild child;
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &child.process))
            << GetLastError();
        CloseHandle(writeEnd);
        CloseHandle(nul);
        child.out = readEnd;
        return child;
    }

    // Reads the child's output until it holds text (or the output ends).
    static std::string ReadUntil(const TChild& child, const std::string& text)
    {
        std::string output;
        char buffer[256];
        DWORD got = 0;
        while (output.find(text) == std::string::npos &&
               ReadFile(child.out, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.append(buffer, got);
        return output;
    }

    static DWORD Finish(TChild& child)
    {
        const DWORD waited = WaitForSingleObject(child.process.hProcess, kProgramTimeoutMs);
        EXPECT_EQ(waited, WAIT_OBJECT_0);
        if (waited != WAIT_OBJECT_0)
            TerminateProcess(child.process.hProcess, 1);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(child.process.hProcess, &code);
        CloseHandle(child.out);
        CloseHandle(child.process.hThread);
        CloseHandle(child.process.hProcess);
        return code;
    }

    UINT FEarlier = 0;
    kavro::testing_support::TScratchDir FDir{"kavro-cli-console"};
};

struct TEndCase {
    const char* name;
    std::vector<std::string> args;
    DWORD code;
};

TEST_F(CliConsole, CodePageIsRestoredAfterEveryEnd)
{
    const std::vector<TEndCase> cases{
        {"done", {"--version"}, 0},
        {"usage error", {"flash"}, 2},
        {"port error", {"--device", "Z:\\nonexistent\\tty", "identify"}, 3},
    };
    for (const TEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TChild child = Start(c.args);
        ReadUntil(child, "\n\n"); // to its end
        EXPECT_EQ(Finish(child), c.code);
        EXPECT_EQ(GetConsoleOutputCP(), kUserCodePage);
    }
}

// Stopped in the middle of a write (a program of some thousand bytes keeps
// it writing well past the notice), with the console in UTF-8 until then.
TEST_F(CliConsole, CodePageIsRestoredAfterCtrlC)
{
    const std::string program =
        FDir.Write("long.hex", kavro::testing_support::IntelHexText(0, std::vector<std::uint8_t>(4096, 0x55)));
    // wine's console generates no Ctrl+Break; the handler takes it as Ctrl+C.
    for (const DWORD event : {CTRL_C_EVENT}) {
        TChild child = Start({"--device", "sim:AT89S52", "--delay", "1", "write", program});
        const std::string output = ReadUntil(child, kavro::StatusText(kavro::TStatus::Writing));
        ASSERT_NE(output.find(kavro::StatusText(kavro::TStatus::Writing)), std::string::npos) << output;
        EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        // To every process of the console; this one ignores it.
        ASSERT_TRUE(GenerateConsoleCtrlEvent(event, 0));
        EXPECT_EQ(Finish(child), 130u);
        EXPECT_EQ(GetConsoleOutputCP(), kUserCodePage);
    }
}

} // namespace
