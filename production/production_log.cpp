#include "production/production_log.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/csv.h"
#include "core/exception.h"
#include "core/utf8_files.h"
#include "util/durable_file.h"
#include "util/file_lock.h"

namespace kavro {

const char* ChipResultText(TChipResult result)
{
    struct TEntry {
        TChipResult result;
        const char* text;
    };
    static constexpr std::array<TEntry, 5> kTexts{{
        {TChipResult::Ok, "ok"},
        {TChipResult::WriteError, "chyba zápisu"},
        {TChipResult::Interrupted, "přerušeno"},
        {TChipResult::NotAnswering, "neodpovídá"},
        {TChipResult::Skipped, "přeskočeno"},
    }};
    for (const TEntry& entry : kTexts)
        if (entry.result == result)
            return entry.text;
    return "";
}

const char kLogHeader[] = "čas,port,procesor,sha256,sériové číslo,výsledek,ms";

std::string CsvLine(const TChipRecord& record)
{
    return CsvField(record.time) + "," + CsvField(record.port) + "," + CsvField(record.chip) + "," + record.sha256 +
           "," + (record.serial ? std::to_string(*record.serial) : std::string()) + "," +
           ChipResultText(record.result) + "," + std::to_string(record.durationMs) + "\n";
}

std::string IsoTime(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    const auto second = floor<seconds>(moment);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string IsoTimeNow()
{
    return IsoTime(std::chrono::system_clock::now());
}

namespace {

// The fifth field of a CSV line (fields may be quoted, with "" inside), or
// nothing when the line has fewer.
std::optional<std::string> SerialField(const std::string& line)
{
    std::size_t field = 0;
    std::string text;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                ++i;
            else if (c == '"')
                quoted = false;
            else if (field == 4)
                text += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            if (field == 4)
                return text;
            ++field;
        } else if (field == 4) {
            text += c;
        }
    }
    return field == 4 ? std::optional<std::string>(text) : std::nullopt;
}

} // namespace

std::set<std::uint64_t> ReadLoggedSerials(const std::string& path)
{
    constexpr std::size_t kLogLimit = std::size_t{1} << 30;
    std::optional<std::string> text;
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(Utf8FileSystemPath(path), error))
            return {};
        text = ReadSmallFile(path, kLogLimit);
    } catch (const Exception& e) {
        throw TProductionFileError("Záznam " + path + " nelze přečíst celý, a tak ani čísla, která už dal: " +
                                   e.Message());
    }
    std::set<std::uint64_t> numbers;
    if (!text)
        return numbers;
    std::size_t start = 0;
    for (std::size_t end = text->find('\n'); start < text->size();
         start = end == std::string::npos ? text->size() : end + 1, end = text->find('\n', start)) {
        const std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto field = SerialField(line);
        if (!field || field->empty() || field->find_first_not_of("0123456789") != std::string::npos ||
            field->size() > 20)
            continue;
        // A line cut short may hold the first digits of a number: taking
        // them too only keeps a number unused.
        numbers.insert(std::stoull(*field));
    }
    return numbers;
}

namespace {

// Opens the log for appending without waiting: a named pipe without a
// reader fails at once, one with a reader is refused, as is a folder; a
// device (/dev/full) opens, and its writes tell what it takes.
std::FILE* OpenLogFile(const std::string& path)
{
#ifdef _WIN32
    std::FILE* file = OpenUtf8File(path, "ab");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        close(fd);
        throw TProductionRefusal("Soubor " + path + " je pojmenovaná roura, ne soubor pro záznam");
    }
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "ab");
    if (fd >= 0 && file == nullptr)
        close(fd);
#endif
    if (file == nullptr)
        throw TProductionRefusal("Soubor " + path + " nelze otevřít pro zápis");
    return file;
}

} // namespace

TProductionLog::TProductionLog(const std::string& path, const std::string& busyName) : FPath(path)
{
    FFile = OpenLogFile(path);
    // Unbuffered: each record goes to the file in one write, and a failed
    // one leaves nothing behind to be written later.
    std::setvbuf(FFile, nullptr, _IONBF, 0);
    if (!TryLockFile(FFile)) {
        std::fclose(FFile);
        FFile = nullptr;
        throw TProductionFileError("Se souborem " + (busyName.empty() ? path : busyName) +
                                   " právě pracuje jiný běh kavro-cli produce");
    }
    // The position of a file opened for appending is its end: 0 for a new
    // file (and for a device such as /dev/full, whose writes then fail).
    if (std::fseek(FFile, 0, SEEK_END) == 0 && std::ftell(FFile) == 0) {
        const std::string header = std::string(kLogHeader) + "\n";
        if (std::fwrite(header.data(), 1, header.size(), FFile) != header.size() || !SyncStream(FFile)) {
            std::fclose(FFile);
            FFile = nullptr;
            throw TProductionRefusal("Soubor " + path + " nelze zapsat");
        }
    }
}

TProductionLog::~TProductionLog()
{
    if (FFile != nullptr)
        std::fclose(FFile);
}

void TProductionLog::Append(const TChipRecord& record)
{
    const std::string line = CsvLine(record);
    const std::lock_guard lock(FMutex);
    std::fseek(FFile, 0, SEEK_END);
    const long end = std::ftell(FFile);
    if (std::fwrite(line.data(), 1, line.size(), FFile) == line.size() && SyncStream(FFile))
        return;
    // A full disk may have taken part of the line: the log ends with its
    // last whole record.
    if (end >= 0)
        TruncateFile(FFile, end);
    throw TProductionFileError("Soubor " + FPath + " nelze zapsat");
}

} // namespace kavro
