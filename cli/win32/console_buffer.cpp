#include "cli/win32/console_buffer.h"

#include <utility>

namespace kavro::win32 {

namespace {

// Held bytes beyond which a line without its end is written all the same.
constexpr std::size_t kHeldLimit = 512;

// How many bytes at the end of text begin a character whose last bytes
// have not come yet.
std::size_t UnfinishedTail(const std::string& text)
{
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

TConsoleBuffer::TConsoleBuffer(TSink sink) : FSink(std::move(sink)) {}

TConsoleBuffer::~TConsoleBuffer()
{
    // A character still cut short is written as the system reads it.
    Write();
    if (!FHeld.empty()) {
        const std::string rest = std::exchange(FHeld, {});
        FSink(std::wstring(rest.begin(), rest.end()));
    }
}

bool TConsoleBuffer::Write()
{
    const std::size_t whole = FHeld.size() - UnfinishedTail(FHeld);
    if (whole == 0)
        return true;
    std::wstring wide(whole, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, FHeld.data(), static_cast<int>(whole), wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    FHeld.erase(0, whole);
    return FSink(wide);
}

TConsoleBuffer::int_type TConsoleBuffer::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize TConsoleBuffer::xsputn(const char* text, std::streamsize count)
{
    FHeld.append(text, static_cast<std::size_t>(count));
    // A whole line, or much text, goes out at once: a progress line drawn
    // with "\r" is held until its flush.
    if (FHeld.find('\n') != std::string::npos || FHeld.size() > kHeldLimit)
        if (!Write())
            return 0;
    return count;
}

int TConsoleBuffer::sync()
{
    return Write() ? 0 : -1;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

TConsoleBuffer::TSink ConsoleSink(HANDLE handle)
{
    return [handle](const std::wstring& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                               nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    };
}

} // namespace kavro::win32
