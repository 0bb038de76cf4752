#pragma once
// The image stream: a growable in-memory byte stream with a current position.
// Byte at position a is the flash byte at address a.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kavro {

class TMemoryStream {
public:
    std::int64_t Size() const { return static_cast<std::int64_t>(FData.size()); }
    // Grows with zero bytes or cuts; the position is kept (it may end up past
    // the end, where reads return nothing and writes grow the stream).
    // A negative size counts as 0.
    void SetSize(std::int64_t size);

    std::int64_t Position() const { return FPosition; }
    // A negative position counts as 0.
    void SetPosition(std::int64_t position) { FPosition = position > 0 ? position : 0; }

    // Reads up to count bytes at the position and advances it; returns the
    // number read (short at the end of the stream).
    std::size_t Read(void* buffer, std::size_t count)
    {
        const std::int64_t left = Size() - FPosition;
        if (left <= 0 || count == 0) {
            return 0;
        }
        const std::size_t taken =
            static_cast<std::uint64_t>(left) < count ? static_cast<std::size_t>(left) : count;
        std::memcpy(buffer, FData.data() + FPosition, taken);
        FPosition += static_cast<std::int64_t>(taken);
        return taken;
    }
    // Writes count bytes at the position (growing the stream) and advances it.
    std::size_t Write(const void* buffer, std::size_t count);

    // Replaces the contents with the whole of a file, opened for reading
    // only, and sets the position to 0. The path is UTF-8 on every system
    // (on Windows it is opened through the wide file functions; text that is
    // not UTF-8 is taken in the ANSI code page). Raises Exception("Cannot open file "
    // + path) when the file cannot be opened or read, and
    // Exception("Out of memory while expanding memory stream") when it does
    // not fit in memory; the stream is then left as it was.
    void LoadFromFile(const std::string& path);
    // As LoadFromFile, but a file holding more than maxSize bytes is not
    // taken: the stream is left as it was and the result is false. Reads at
    // most maxSize + 1 bytes of the file.
    bool LoadFromFileAtMost(const std::string& path, std::int64_t maxSize);

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return FData; }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

} // namespace kavro
