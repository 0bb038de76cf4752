// The window's texts have every glyph in the font each control draws with,
// whatever the system locale: the test runs on an English one.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/win32/text.h"
#include "session/status_texts.h"
#include "tests/support/hex_writer.h"
#include "tests/win/window_test.h"

namespace kavro::win32::test {
namespace {

// The characters of text that the control's font has no glyph for.
std::wstring MissingGlyphs(HWND control, const std::wstring& text)
{
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    std::vector<WORD> glyphs(text.size());
    const HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, font);
    const DWORD converted =
        GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    if (converted == GDI_ERROR)
        return text;
    std::wstring missing;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (glyphs[i] == 0xFFFF)
            missing += text[i];
    return missing;
}

std::wstring WideText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

TEST_F(WindowTest, EveryTextHasItsGlyphsOnAWesternLocale)
{
    // On a Czech system code page the classic font would spell Czech anyway.
    // The system locale's, not the process's: the program's manifest makes
    // its own code page UTF-8.
    wchar_t codePage[8] = {};
    GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, codePage, 8);
    ASSERT_EQ(std::wstring(codePage), L"1252") << "run under an English locale (LC_ALL=C.UTF-8 gives wine en-US)";
    TMainForm& window = MakeForm();
    const std::filesystem::path file = dir.Dir() / std::filesystem::path(L"Příliš žluťoučký kůň.hex");
    std::ofstream(file, std::ios::binary) << testing_support::IntelHexText(0, {0x75, 0x90, 0x55, 0x80, 0xFE});
    OpenThroughDialog(Narrow(file.wstring()));
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    ASSERT_EQ(Text(window.lbFileName), "Soubor: " + Narrow(file.wstring()));
    Click(window.btnWrite);
    ASSERT_EQ(Text(window.lbStatus), StatusText(TStatus::WriteOk));

    // What every control shows now, and every status the label can show.
    std::vector<std::pair<HWND, std::wstring>> texts;
    for (HWND control : {window.btnWrite, window.btnReset, window.btnOpen, window.btnChipErase, window.cbVerifikace,
                         window.lbFileName, window.lbFileSize, window.lbStatus, window.lbProcessor})
        texts.emplace_back(control, WideText(control));
    for (const TStatus status : {TStatus::Writing, TStatus::Verifying, TStatus::WriteOk, TStatus::WriteError,
                                 TStatus::NotVerified, TStatus::ProbablyLocked})
        texts.emplace_back(window.lbStatus, Widen(StatusText(status)));
    for (const auto& [control, text] : texts) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(Narrow(MissingGlyphs(control, text)), "") << Narrow(text);
    }
}

} // namespace
} // namespace kavro::win32::test
