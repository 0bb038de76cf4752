#pragma once
// kavro-cli's output to a Windows console: the UTF-8 text goes to the
// console as UTF-16 through WriteConsoleW, which shows Czech letters
// whatever the console's code page and font do with the bytes the C
// runtime would send. A character cut between two writes is held until
// its last byte comes. A stream that is no console (a pipe, a file) keeps
// its bytes as they are.

#include <windows.h>

#include <functional>
#include <streambuf>
#include <string>

namespace kavro::win32 {

class TConsoleBuffer final : public std::streambuf {
public:
    // Writes the text; false when the console took it not.
    using TSink = std::function<bool(const std::wstring& text)>;
    explicit TConsoleBuffer(TSink sink);
    ~TConsoleBuffer() override;

    TConsoleBuffer(const TConsoleBuffer&) = delete;
    TConsoleBuffer& operator=(const TConsoleBuffer&) = delete;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Writes every whole character held; false when the sink failed.
    bool Write();

    TSink FSink;
    std::string FHeld;
};

// True when the handle is a console's screen buffer.
bool IsConsole(HANDLE handle);
// A sink writing to the console handle with WriteConsoleW.
TConsoleBuffer::TSink ConsoleSink(HANDLE handle);

} // namespace kavro::win32
