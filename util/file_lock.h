#pragma once
// An exclusive lock on an open file, so that two programs never work from
// the same file at once.

#include <cstdio>
#include <string>

namespace kavro {

// Takes an exclusive lock on the open file without waiting. POSIX: flock,
// which belongs to the open file description, so a second open of the same
// file in the same process is refused as well. Windows: LockFileEx on one
// byte far beyond any real end of the file, so readers of the file are not
// disturbed. The lock lasts until the file is closed. Returns false when
// another open file holds it (or the lock cannot be taken at all).
bool TryLockFile(std::FILE* file);

// An exclusive lock held on the file at a path for as long as the object
// lives, kept across replacements of the file: a file put in the path's
// place is adopted already locked (TFileReplacement::Commit). POSIX: flock,
// and a lock taken on a file that was replaced meanwhile is taken again on
// the new one. Windows: nothing here (the log's lock guards the run).
class TPathLock {
public:
    TPathLock() = default;
    ~TPathLock();
    TPathLock(const TPathLock&) = delete;
    TPathLock& operator=(const TPathLock&) = delete;

    // Locks the existing file at path without waiting; false when another
    // open file holds it. Raises nothing; a file that cannot be opened
    // counts as not held by anyone.
    bool Acquire(const std::string& path);
    // Takes over an open, locked descriptor (-1: nothing), giving up the
    // lock held before.
    void Adopt(int descriptor);

private:
    int FDescriptor = -1;
};

} // namespace kavro
