// kavro-cli's text to a console: UTF-8 in, whole characters out as UTF-16,
// however the writes cut the bytes.

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/win32/console_buffer.h"

namespace kavro::win32 {
namespace {

std::wstring Wide(const std::string& utf8)
{
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

TEST(ConsoleBuffer, WholeCharactersReachTheConsoleHoweverTheBytesAreCut)
{
    const std::string text = "Probíhá zápis\nZařízení COM5 nemá modemové signály → ř\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, text.size()}) {
        SCOPED_TRACE(piece);
        std::vector<std::wstring> written;
        {
            TConsoleBuffer buffer([&](const std::wstring& part) {
                written.push_back(part);
                return true;
            });
            std::ostream out(&buffer);
            for (std::size_t at = 0; at < text.size(); at += piece)
                out.write(text.data() + at, static_cast<std::streamsize>(std::min(piece, text.size() - at)));
            out.flush();
        }
        std::wstring all;
        for (const std::wstring& part : written) {
            // No write ends inside a character (a lone high surrogate or a
            // replacement character would show so).
            EXPECT_EQ(part.find(L'\xFFFD'), std::wstring::npos);
            all += part;
        }
        EXPECT_EQ(all, Wide(text));
    }
}

// A progress line redrawn with "\r" goes out at its flush, not only at a
// line end.
TEST(ConsoleBuffer, FlushWritesALineWithoutItsEnd)
{
    std::wstring written;
    TConsoleBuffer buffer([&](const std::wstring& part) {
        written += part;
        return true;
    });
    std::ostream out(&buffer);
    out << "\r[####....] 50 %  0:03, zbývá 0:03";
    EXPECT_EQ(written, L"");
    out.flush();
    EXPECT_EQ(written, Wide("\r[####....] 50 %  0:03, zbývá 0:03"));
}

// A console that takes nothing fails the stream, as a closed pipe would.
TEST(ConsoleBuffer, AConsoleThatTakesNothingFailsTheStream)
{
    TConsoleBuffer buffer([](const std::wstring&) { return false; });
    std::ostream out(&buffer);
    out << "Zápis O.K.\n" << std::flush;
    EXPECT_FALSE(out);
}

} // namespace
} // namespace kavro::win32
