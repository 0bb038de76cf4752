#include "util/durable_file.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/exception.h"
#include "core/utf8_files.h"
#include "util/replace_file.h"

namespace kavro {


bool SyncStream(std::FILE* file)
{
    // fsync sees only what the system already holds, so stdio's own buffer must be handed over
    // first.
    if (std::fflush(file) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

void WriteFileAtomically(const std::string& path, const std::string& contents)
{
    TFileReplacement replacement(path);
    replacement.Commit(contents);
}

} // namespace kavro

namespace kavro {

bool TruncateFile(std::FILE* file, long size)
{
    // The error flag of a failed write stays set until cleared, and a later ferror would report
    // the old failure again.
    std::clearerr(file);
#ifdef _WIN32
    const bool cut = _chsize_s(_fileno(file), size) == 0;
#else
    const bool cut = ftruncate(fileno(file), size) == 0;
#endif
    std::clearerr(file);
    return cut;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit)
{
    // Cleared so that an ENOENT left by an earlier call cannot pass for a missing file.
    errno = 0;
#ifdef _WIN32
    std::FILE* file = OpenUtf8File(path, "rb");
#else
    // Without waiting: a named pipe would block the open until a writer came.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (fd >= 0 && file == nullptr)
        close(fd);
#endif
    if (file == nullptr) {
        if (errno == ENOENT)
            return std::nullopt;
        throw Exception("Soubor " + path + " nelze otevřít: " + std::strerror(errno));
    }
    // The reason is built before fclose runs, which could change errno.
    const auto fail = [&](const std::string& why) {
        std::fclose(file);
        return Exception("Soubor " + path + " nelze přečíst: " + why);
    };
#ifdef _WIN32
    struct _stat64 status {};
    const bool known = _fstat64(_fileno(file), &status) == 0;
    const bool regular = known && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status {};
    const bool known = fstat(fileno(file), &status) == 0;
    const bool regular = known && S_ISREG(status.st_mode);
#endif
    if (!regular)
        throw fail("není to obyčejný soubor");
    // One byte over the limit reveals a file that is too big: with limit 100, a 100-byte file
    // gives got 100 and passes, while a 5000-byte file gives 101 and is refused.
    std::string contents(limit + 1, '\0');
    const std::size_t got = std::fread(contents.data(), 1, contents.size(), file);
    if (std::ferror(file) != 0)
        throw fail(std::strerror(errno));
    if (got > limit)
        throw fail("je větší než " + std::to_string(limit) + " B");
    std::fclose(file);
    contents.resize(got);
    return contents;
}

} // namespace kavro
