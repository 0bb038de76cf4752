#include "util/durable_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "core/exception.h"

namespace kavro {

namespace {

#ifndef _WIN32
// The rename is only durable once the folder itself is on the disk.
void SyncFolder(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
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
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        throw Exception("Soubor " + temporary + " nelze vytvořit");
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    const bool synced = written && SyncStream(file);
    const bool closed = std::fclose(file) == 0;
    if (!synced || !closed) {
        std::remove(temporary.c_str());
        throw Exception("Soubor " + temporary + " nelze zapsat");
    }
#ifdef _WIN32
    const bool renamed = MoveFileExA(temporary.c_str(), path.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const bool renamed = std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
    if (!renamed) {
        std::remove(temporary.c_str());
        throw Exception("Soubor " + path + " nelze přepsat");
    }
#ifndef _WIN32
    SyncFolder(path);
#endif
}

} // namespace kavro
