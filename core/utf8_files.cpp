/*
 * Every path passes through here on its way to the file system: on Windows each operation first
 * converts it with WidePath, elsewhere the bytes go on unchanged. CannotOpenReason is for after a
 * failed open, since it looks at the path afresh and opens nothing itself.
 */
#include "core/utf8_files.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kavro {

#ifdef _WIN32
std::wstring WidePath(const std::string& path)
{
    // MultiByteToWideChar treats a length of 0 as an error, so an empty path is answered before
    // it.
    if (path.empty()) {
        return {};
    }
    const int length = static_cast<int>(path.size());
    UINT codePage = CP_UTF8;
    // The strict flag makes malformed UTF-8 return 0, which selects the ANSI page below; without
    // it bad bytes would be replaced silently. This call only measures: "ž.hex" is 6 bytes and
    // gives 5 units, no terminator counted.
    int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
    if (wide <= 0) {
        codePage = CP_ACP;
        wide = MultiByteToWideChar(codePage, 0, path.data(), length, nullptr, 0);
    }
    std::wstring result(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) {
        MultiByteToWideChar(codePage, 0, path.data(), length, result.data(), wide);
    }
    return result;
}

std::FILE* OpenUtf8File(const std::string& path, const char* mode)
{
    // Widens char by char, which suffices for ASCII modes such as "rb".
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

bool RenameUtf8File(const std::string& from, const std::string& to)
{
    // Without the replace flag an existing target would make the move fail, unlike POSIX rename.
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveUtf8File(const std::string& path)
{
    return _wremove(WidePath(path).c_str()) == 0;
}

std::filesystem::path Utf8FileSystemPath(const std::string& path)
{
    return std::filesystem::path(WidePath(path));
}
#else
std::FILE* OpenUtf8File(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

bool RenameUtf8File(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveUtf8File(const std::string& path)
{
    return std::remove(path.c_str()) == 0;
}

std::filesystem::path Utf8FileSystemPath(const std::string& path)
{
    return std::filesystem::path(path);
}
#endif

std::string CannotOpenReason(const std::string& path)
{
    // With an error_code, status reports failure through its type instead of throwing, so an
    // unreadable status falls through to the last message.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(Utf8FileSystemPath(path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "Soubor neexistuje";
    if (status.type() == std::filesystem::file_type::directory)
        return "Cesta vede ke složce, ne k souboru";
    return "Soubor nelze číst: chybí právo ke čtení, nebo jej používá jiný program";
}

} // namespace kavro
