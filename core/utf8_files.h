#pragma once
// Files named by UTF-8 paths, as both programs carry them. On Windows the
// names go to the wide (UTF-16) file functions, so that Czech letters reach
// the file system whatever the ANSI code page is; a name that is not UTF-8
// is taken in the ANSI code page, as the narrow functions would take it.
// Elsewhere the names pass as they are.

#include <cstdio>
#include <filesystem>
#include <string>

namespace kavro {

// fopen with a UTF-8 path; nullptr on failure.
std::FILE* OpenUtf8File(const std::string& path, const char* mode);
// Renames from over to, replacing a file that is there (on Windows with the
// rename written through to the disk). False on failure.
bool RenameUtf8File(const std::string& from, const std::string& to);
// Removes a file; false when it could not be removed.
bool RemoveUtf8File(const std::string& path);
// The path for std::filesystem.
std::filesystem::path Utf8FileSystemPath(const std::string& path);
// Why a file could not be opened, as far as the file system tells (Czech,
// without a full stop): missing, a folder, or not readable.
std::string CannotOpenReason(const std::string& path);

#ifdef _WIN32
// The UTF-16 form of the path.
std::wstring WidePath(const std::string& path);
#endif

} // namespace kavro
