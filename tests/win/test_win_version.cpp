// The programs' version resources, read back as the shell reads them, and
// kavro-cli.exe's icon.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Reads the version resource and the icon count from the built program files, without running
// them. HostPath turns a build path into one the Windows calls accept, and Widen makes UTF-8 text
// comparable with the resource's wide strings. The parameterised test runs once for each entry of
// kPrograms.
std::wstring Widen(const std::string& text)
{
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size is enough; the resize
    // cuts it to the units written. "č" has two bytes and becomes one unit.
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                             wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// A build path on the host; under wine the host's root is Z:.
std::wstring HostPath(const char* path)
{
    // "/build/kavro.exe" becomes "Z:\build\kavro.exe".
    std::wstring wide = L"Z:" + Widen(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

struct TProgram {
    const char* path;
    const char* file;
    const char* description;
};

const TProgram kPrograms[] = {
    {KAVRO_WIN32_EXE, "kavro.exe", "KAVRO – programátor procesorů AT89"},
    {KAVRO_CLI_EXE, "kavro-cli.exe", "KAVRO – programátor procesorů AT89 pro příkazový řádek"},
};

void PrintTo(const TProgram& program, std::ostream* out)
{
    *out << program.file;
}

class VersionResource : public ::testing::TestWithParam<TProgram> {};

TEST_P(VersionResource, NamesTheProductItsVersionAndWhatItIs)
{
    const std::wstring path = HostPath(GetParam().path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // Zero is the call's failure result; stopping here keeps an empty buffer from being read.
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer leads into info, which must outlive it; nothing is freed separately.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts, the higher first: version 1.2.3 has 0x00010002 in MS and
    // 3 in the high word of LS. The fourth part is not compared.
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, KAVRO_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040504B0\\") + name;
        // A missing string becomes an empty one, so the comparison below fails with a readable
        // text and no null pointer is read.
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductName"), L"KAVRO");
    EXPECT_EQ(text(L"ProductVersion"), Widen(KAVRO_VERSION));
    EXPECT_EQ(text(L"FileVersion"), Widen(KAVRO_VERSION));
    EXPECT_EQ(text(L"FileDescription"), Widen(GetParam().description));
    EXPECT_EQ(text(L"OriginalFilename"), Widen(GetParam().file));

    // The shell shows the program with its icon.
    EXPECT_GE(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u);
}

// The names go by position, so the window program must stay first in kPrograms.
INSTANTIATE_TEST_SUITE_P(Programs, VersionResource, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.index == 0 ? "Window" : "Cli"); });

} // namespace
