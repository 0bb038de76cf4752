#include "util/file_lock.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavro {

bool TryLockFile(std::FILE* file)
{
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The two halves form the offset 0x7FFFFFFFFFFFFFFE.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
#else
    return flock(fileno(file), LOCK_EX | LOCK_NB) == 0;
#endif
}

TPathLock::~TPathLock()
{
    Adopt(-1);
}

void TPathLock::Adopt(int descriptor)
{
#ifndef _WIN32
    if (FDescriptor >= 0)
        close(FDescriptor);
#endif
    FDescriptor = descriptor;
}

bool TPathLock::Acquire(const std::string& path)
{
#ifdef _WIN32
    (void)path;
    return true;
#else
    // A file replaced between the open and the lock is locked again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return true;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            Adopt(fd);
            return true;
        }
        close(fd);
    }
    return false;
#endif
}

} // namespace kavro
