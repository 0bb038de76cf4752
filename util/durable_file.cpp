#include "util/durable_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "core/exception.h"
#include "core/utf8_files.h"

namespace kavro {

namespace {

#ifndef _WIN32
// The rename is only durable once the folder itself is on the disk.
void SyncFolder(const std::string& path)
{
    std::filesystem::path folder = Utf8FileSystemPath(path).parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = open(folder.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}
#endif

} // namespace

bool SyncStream(std::FILE* file)
{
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
    const std::string temporary = path + ".tmp";
    std::FILE* file = OpenUtf8File(temporary, "wb");
    if (file == nullptr)
        throw Exception("Soubor " + temporary + " nelze vytvořit");
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    const bool synced = written && SyncStream(file);
    const bool closed = std::fclose(file) == 0;
    if (!synced || !closed) {
        RemoveUtf8File(temporary);
        throw Exception("Soubor " + temporary + " nelze zapsat");
    }
    if (!RenameUtf8File(temporary, path)) {
        RemoveUtf8File(temporary);
        throw Exception("Soubor " + path + " nelze přepsat");
    }
#ifndef _WIN32
    SyncFolder(path);
#endif
}

} // namespace kavro
