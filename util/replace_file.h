#pragma once
// A file replaced by a new one in one step, without ever replacing what is
// not a plain file of the user's: the name's links are followed to the file
// they name, which is replaced in its own folder; a device, a named pipe or
// a folder at the name is refused; the new file keeps the old one's mode
// (and, where the system lets us, its owner); the temporary file beside it
// is created exclusively under a name of its own, never through a link, and
// it is the only file ever removed on a failure.

#include <string>

#include "core/exception.h"

namespace kavro {

// The name holds something that is not a plain file.
class TNotPlainFile : public Exception {
public:
    using Exception::Exception;
};

// Follows path's symbolic links (Windows: its reparse points) to the name of
// the file they end at, which need not exist. Raises Exception for a loop of
// links.
std::string ResolveFileLinks(const std::string& path);

class TFileReplacement {
public:
    // Resolves the links, refuses (TNotPlainFile) a target that exists and
    // is no plain file, and creates the temporary file in the target's
    // folder. Raises Exception when it cannot be created.
    explicit TFileReplacement(const std::string& path);
    // Removes the temporary file unless Commit put it in place.
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Writes contents, flushes them to the disk, gives the file the old one's
    // mode and owner and puts it in the target's place (the folder entry
    // flushed too). After a crash the target holds the old or the new
    // contents. Raises Exception (TNotPlainFile when the target became
    // something else meanwhile).
    void Commit(const std::string& contents);
    // Commit, the new file locked (flock) before it takes the target's place
    // and left open: TakeDescriptor hands it to a TPathLock. POSIX; on
    // Windows as Commit.
    void CommitLocked(const std::string& contents);
    // The new file's open descriptor after CommitLocked (-1 otherwise); the
    // caller closes it.
    int TakeDescriptor();

    // The file replaced: path with its links followed.
    const std::string& Target() const { return FTarget; }
    const std::string& Temporary() const { return FTemporary; }

private:
    std::string FTarget;
    std::string FTemporary;
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
    bool FCommitted = false;
    bool FKeepLocked = false;
};

} // namespace kavro
