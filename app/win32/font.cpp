#include "app/win32/font.h"

#include <cwchar>
#include <vector>

namespace kavro::win32 {

namespace {

// Every letter with a diacritic the window's texts and Czech file names use:
// "MS Sans Serif" with the default character set is the system code page's
// bitmap font, which on a Western locale has no ř, ě, ů, č, ť, ď or ň.
constexpr wchar_t kCzechLetters[] = L"ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž";

struct TFaceChoice {
    const wchar_t* face;
    BYTE charSet;
};

// In order of preference; the system's message font comes last.
constexpr TFaceChoice kFaces[] = {
    {L"MS Sans Serif", EASTEUROPE_CHARSET},
    {L"Microsoft Sans Serif", EASTEUROPE_CHARSET},
};

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The face exists in that character set (the font mapper would otherwise
// pick some other face for the name).
bool FaceExists(const TFaceChoice& choice)
{
    LOGFONTW font{};
    font.lfCharSet = choice.charSet;
    wcsncpy(font.lfFaceName, choice.face, LF_FACESIZE - 1);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &font, FontFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

HFONT CreateSized(LOGFONTW font, int halfPoints, int dpi)
{
    font.lfHeight = -MulDiv(halfPoints, dpi, 2 * 72);
    font.lfWidth = 0;
    font.lfWeight = FW_NORMAL;
    font.lfQuality = DEFAULT_QUALITY;
    return CreateFontIndirectW(&font);
}

// True when the font has a glyph for every character of text (GDI's glyph
// indices, missing ones marked).
bool FontHasGlyphs(HFONT font, const wchar_t* text, int length)
{
    if (font == nullptr)
        return false;
    if (length <= 0)
        return true;
    std::vector<WORD> glyphs(static_cast<std::size_t>(length));
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(screen, font);
    const DWORD converted = GetGlyphIndicesW(screen, text, length, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    if (converted == GDI_ERROR)
        return false;
    for (const WORD glyph : glyphs)
        if (glyph == 0xFFFF)
            return false;
    return true;
}

} // namespace

HFONT CreateWindowFont(int halfPoints, int dpi)
{
    for (const TFaceChoice& choice : kFaces) {
        if (!FaceExists(choice))
            continue;
        LOGFONTW font{};
        wcsncpy(font.lfFaceName, choice.face, LF_FACESIZE - 1);
        font.lfCharSet = choice.charSet;
        const HFONT created = CreateSized(font, halfPoints, dpi);
        if (FontHasGlyphs(created, kCzechLetters, static_cast<int>(std::wcslen(kCzechLetters))))
            return created;
        if (created != nullptr)
            DeleteObject(created);
    }
    LOGFONTW font{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        font = metrics.lfMessageFont;
    return CreateSized(font, halfPoints, dpi);
}

} // namespace kavro::win32
