#pragma once
// The window's font: the classic 8-point dialog face in a character set
// that spells Czech on every system locale.

#include <windows.h>

namespace kavro::win32 {

// The window's font at halfPoints / 2 points for dpi pixels per inch. The
// first face of a short list whose glyphs cover the Czech alphabet:
// "MS Sans Serif" in its Central European character set (the bitmap font
// the layout was drawn for), its TrueType successor "Microsoft Sans Serif",
// then the system's message font. The caller owns the font.
HFONT CreateWindowFont(int halfPoints, int dpi);

} // namespace kavro::win32
