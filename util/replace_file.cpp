#include "util/replace_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/utf8_files.h"

namespace kavro {

namespace {

// Links followed before the name counts as a loop.
constexpr int kMaxLinks = 40;
// Names tried for the temporary file before giving up.
constexpr int kMaxTries = 100;

std::string NotPlainMessage(const std::string& path)
{
    return "Soubor " + path + " není obyčejný soubor (zařízení, pojmenovaná roura nebo složka) a nepřepisuje se";
}

// ".name.kavro-1f3a9c02e4b7.tmp" beside the target (a UTF-8 path).
std::string TemporaryName(const std::string& target)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string tail;
    for (std::uint64_t bits = random(), k = 0; k < 12; ++k, bits >>= 4)
        tail += kDigits[bits & 0xF];
#ifdef _WIN32
    const std::size_t slash = target.find_last_of("/\\");
#else
    const std::size_t slash = target.find_last_of('/');
#endif
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name) + "." + target.substr(name) + ".kavro-" + tail + ".tmp";
}

} // namespace

#ifndef _WIN32

std::string ResolveFileLinks(const std::string& path)
{
    std::filesystem::path current = path;
    for (int k = 0; k < kMaxLinks; ++k) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current.string();
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t got = readlink(current.c_str(), target.data(), target.size());
        if (got < 0)
            return current.string();
        target.resize(static_cast<std::size_t>(got));
        const std::filesystem::path next = target;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw Exception("Soubor " + path + " je odkaz v kruhu odkazů");
}

TFileReplacement::TFileReplacement(const std::string& path) : FTarget(ResolveFileLinks(path))
{
    struct stat status {};
    if (stat(FTarget.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            throw TNotPlainFile(NotPlainMessage(path));
        // A file its owner made read-only is not replaced behind their back.
        if (access(FTarget.c_str(), W_OK) != 0)
            throw Exception("Soubor " + path + " nelze zapsat: " + std::strerror(errno));
    }
    for (int k = 0; k < kMaxTries && FFd < 0; ++k) {
        FTemporary = TemporaryName(FTarget);
        // Exclusive, never through a link: nothing that was there is used.
        FFd = open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (FFd < 0 && errno != EEXIST)
            break;
    }
    if (FFd < 0)
        throw Exception("Soubor " + FTemporary + " nelze vytvořit: " + std::strerror(errno));
}

TFileReplacement::~TFileReplacement()
{
    if (FFd >= 0)
        close(FFd);
    if (!FCommitted && !FTemporary.empty())
        unlink(FTemporary.c_str());
}

void TFileReplacement::Commit(const std::string& contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t wrote = write(FFd, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw Exception("Soubor " + FTemporary + " nelze zapsat: " + std::strerror(wrote < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(wrote);
    }
    struct stat old {};
    if (stat(FTarget.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            throw TNotPlainFile(NotPlainMessage(FTarget));
        // The owner first: a change of owner clears the set-id bits.
        if (fchown(FFd, old.st_uid, old.st_gid) != 0) {
            // Not ours to give away: the file stays the user's own.
        }
        fchmod(FFd, old.st_mode & 07777);
    }
    if (fsync(FFd) != 0)
        throw Exception("Soubor " + FTemporary + " nelze zapsat: " + std::strerror(errno));
    if (FKeepLocked) {
        // Nobody else knows the new file yet: the lock is free.
        flock(FFd, LOCK_EX | LOCK_NB);
    } else {
        const int closed = close(FFd);
        FFd = -1;
        if (closed != 0)
            throw Exception("Soubor " + FTemporary + " nelze zapsat: " + std::strerror(errno));
    }
    if (rename(FTemporary.c_str(), FTarget.c_str()) != 0)
        throw Exception("Soubor " + FTarget + " nelze přepsat: " + std::strerror(errno));
    FCommitted = true;
    // The rename is only durable once the folder itself is on the disk.
    std::filesystem::path folder = std::filesystem::path(FTarget).parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void TFileReplacement::CommitLocked(const std::string& contents)
{
    FKeepLocked = true;
    Commit(contents);
}

int TFileReplacement::TakeDescriptor()
{
    if (!FCommitted || !FKeepLocked)
        return -1;
    const int fd = FFd;
    FFd = -1;
    return fd;
}

#else

namespace {

std::string Narrow(const std::wstring& wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

std::string WindowsError(DWORD error)
{
    return "chyba " + std::to_string(error);
}

} // namespace

std::string ResolveFileLinks(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    // The file the reparse points end at, as the system names it.
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw Exception("Soubor " + path + " je odkaz na soubor, který neexistuje");
    std::wstring final(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= final.size())
        return path;
    final.resize(length);
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        final = L"\\\\" + final.substr(8);
    else if (final.rfind(L"\\\\?\\", 0) == 0)
        final = final.substr(4);
    return Narrow(final);
}

TFileReplacement::TFileReplacement(const std::string& path) : FTarget(ResolveFileLinks(path))
{
    const std::wstring target = WidePath(FTarget);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw TNotPlainFile(NotPlainMessage(path));
    // A device name (NUL, COM1) opens as a character device, not a file.
    HANDLE probe = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        CloseHandle(probe);
        if (type != FILE_TYPE_DISK)
            throw TNotPlainFile(NotPlainMessage(path));
    }
    DWORD error = 0;
    for (int k = 0; k < kMaxTries && FHandle == nullptr; ++k) {
        FTemporary = TemporaryName(FTarget);
        HANDLE handle = CreateFileW(WidePath(FTemporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            FHandle = handle;
        else if ((error = GetLastError()) != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (FHandle == nullptr)
        throw Exception("Soubor " + FTemporary + " nelze vytvořit: " + WindowsError(error));
}

TFileReplacement::~TFileReplacement()
{
    if (FHandle != nullptr)
        CloseHandle(static_cast<HANDLE>(FHandle));
    if (!FCommitted && !FTemporary.empty())
        DeleteFileW(WidePath(FTemporary).c_str());
}

void TFileReplacement::Commit(const std::string& contents)
{
    const auto handle = static_cast<HANDLE>(FHandle);
    std::size_t done = 0;
    while (done < contents.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1 << 20));
        if (!WriteFile(handle, contents.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            throw Exception("Soubor " + FTemporary + " nelze zapsat: " + WindowsError(GetLastError()));
        done += wrote;
    }
    if (!FlushFileBuffers(handle))
        throw Exception("Soubor " + FTemporary + " nelze zapsat: " + WindowsError(GetLastError()));
    CloseHandle(handle);
    FHandle = nullptr;
    const std::wstring target = WidePath(FTarget);
    const std::wstring temporary = WidePath(FTemporary);
    // What became a folder meanwhile is not replaced.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw TNotPlainFile(NotPlainMessage(FTarget));
    // An existing file is replaced keeping its attributes and rights; a new
    // one is moved into place.
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    bool replaced = exists && ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    if (!replaced)
        replaced = MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced)
        throw Exception("Soubor " + FTarget + " nelze přepsat: " + WindowsError(GetLastError()));
    FCommitted = true;
}

void TFileReplacement::CommitLocked(const std::string& contents)
{
    Commit(contents);
}

int TFileReplacement::TakeDescriptor()
{
    return -1;
}

#endif

} // namespace kavro
