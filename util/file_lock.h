#pragma once
// An exclusive lock on an open file, so that two programs never work from
// the same file at once.

#include <cstdio>

namespace kavro {

// Takes an exclusive lock on the open file without waiting. POSIX: flock,
// which belongs to the open file description, so a second open of the same
// file in the same process is refused as well. Windows: LockFileEx on one
// byte far beyond any real end of the file, so readers of the file are not
// disturbed. The lock lasts until the file is closed. Returns false when
// another open file holds it (or the lock cannot be taken at all).
bool TryLockFile(std::FILE* file);

} // namespace kavro
