#include "core/memory_stream.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#ifdef _WIN32
#include <share.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/exception.h"
#include "core/utf8_files.h"

namespace kavro {

namespace {

constexpr long kLargestHint = 64L * 1024 * 1024;

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// Opens a UTF-8 path for reading only; other programs may still read it, but
// on Windows not write it while it is open.
TFileHandle OpenForReading(const std::string& path)
{
#ifdef _WIN32
    return TFileHandle(_wfsopen(WidePath(path).c_str(), L"rb", _SH_DENYWR));
#else
    // Without waiting for a writer: a named pipe nobody writes into reads as
    // empty at once instead of holding the program.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return TFileHandle(file);
#endif
}

bool IsDirectory(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(Utf8FileSystemPath(path), ignored);
}

[[noreturn]] void RaiseCannotOpen(const std::string& path)
{
    throw Exception("Cannot open file " + path);
}

// Grows the buffer for the next read. A file too large for the memory (or a
// device that never ends, such as /dev/zero) fails as the platform's memory
// stream does, with an error the caller can show, not a std::bad_alloc.
void Resize(std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory while expanding memory stream");
    }
}

// Reads the whole file into bytes, or at most limit + 1 bytes of it, so the
// caller can tell that it is longer than limit. Regular files are read in one
// call; files of unknown length (pipes, devices) in growing pieces.
void ReadFile(const std::string& path, std::int64_t limit, std::vector<std::uint8_t>& bytes)
{
    // A directory opens for reading on POSIX; it is not a file to load.
    if (IsDirectory(path)) {
        RaiseCannotOpen(path);
    }
    TFileHandle file = OpenForReading(path);
    if (!file) {
        RaiseCannotOpen(path);
    }
    const std::uint64_t cap = static_cast<std::uint64_t>(limit) + 1;

    // The length is only a hint for the first read; devices may report
    // anything, so a very large one is not trusted for the allocation.
    std::uint64_t expected = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(file.get());
        if (end > 0 && end <= kLargestHint) {
            expected = static_cast<std::uint64_t>(end);
        }
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
            RaiseCannotOpen(path);
        }
    }

    // One byte more than expected, so a file that has grown meanwhile is
    // still read to its end.
    std::uint64_t want = expected < cap ? expected + 1 : cap;
    std::size_t filled = 0;
    for (;;) {
        if (want < 4096) {
            want = 4096 < cap ? 4096 : cap;
        }
        Resize(bytes, want);
        const std::size_t room = bytes.size() - filled;
        const std::size_t got = std::fread(bytes.data() + filled, 1, room, file.get());
        filled += got;
        if (got < room) {
            if (std::ferror(file.get())) {
                // A directory opens on POSIX and fails on the first read.
                RaiseCannotOpen(path);
            }
            break;
        }
        if (filled >= cap) {
            break;
        }
        want = filled * 2 < cap ? filled * 2 : cap;
    }
    bytes.resize(filled);
}

} // namespace

void TMemoryStream::SetSize(std::int64_t size)
{
    FData.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0) {
        return 0;
    }
    const std::size_t end = static_cast<std::size_t>(FPosition) + count;
    if (end > FData.size()) {
        FData.resize(end);
    }
    std::memcpy(FData.data() + FPosition, buffer, count);
    FPosition = static_cast<std::int64_t>(end);
    return count;
}

void TMemoryStream::LoadFromFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    ReadFile(path, std::numeric_limits<std::int64_t>::max() - 1, bytes);
    FData.swap(bytes);
    FPosition = 0;
}

bool TMemoryStream::LoadFromFileAtMost(const std::string& path, std::int64_t maxSize)
{
    std::vector<std::uint8_t> bytes;
    ReadFile(path, maxSize > 0 ? maxSize : 0, bytes);
    if (static_cast<std::int64_t>(bytes.size()) > maxSize) {
        return false;
    }
    FData.swap(bytes);
    FPosition = 0;
    return true;
}

} // namespace kavro
