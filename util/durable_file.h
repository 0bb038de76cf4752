#pragma once
// Files that must survive a crash or a power cut: the production line's
// serial-number state and its log.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace kavro {

// Replaces the file with contents in one step, as TFileReplacement does
// (util/replace_file.h): the file the name's links end at, never a device,
// a pipe or a folder (TNotPlainFile), its mode and owner kept. After a crash
// the file holds either the old or the new contents. Raises Exception on
// failure.
void WriteFileAtomically(const std::string& path, const std::string& contents);

// Flushes a stdio stream to the disk (fflush, then fsync or its Windows
// counterpart). Returns false on failure.
bool SyncStream(std::FILE* file);

// Cuts an open file back to size bytes after a failed write. The file must
// be unbuffered (setvbuf _IONBF), or stdio would write what it still holds
// later. Returns false on failure.
bool TruncateFile(std::FILE* file, long size);

// Reads a small file whole: nothing when it does not exist. Raises Exception
// (naming the file and why) when it exists but is no regular file (a folder,
// a device), cannot be opened or read (rights, another program's lock), or
// holds more than limit bytes; nothing beyond limit + 1 bytes is ever read.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

} // namespace kavro
