#pragma once
// Text at the Win32 boundary: the program keeps UTF-8 inside and speaks
// UTF-16 to the system.

#include <string>
#include <string_view>

namespace kavro::win32 {

// UTF-8 (or, with fromAnsi, the system's ANSI code page) to UTF-16.
std::wstring Widen(std::string_view text, bool fromAnsi = false);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view text);

} // namespace kavro::win32
