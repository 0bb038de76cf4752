/*
 * Locks through the stream's own descriptor or handle, so the caller must keep the stream open for
 * as long as it needs the lock.
 */
#include "util/file_lock.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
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

} // namespace kavro
