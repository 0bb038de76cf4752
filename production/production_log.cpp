#include "production/production_log.h"

#include <array>
#include <cstdio>

#include "core/csv.h"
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

TProductionLog::TProductionLog(const std::string& path, const std::string& busyName) : FPath(path)
{
    FFile = OpenUtf8File(path, "ab");
    if (FFile == nullptr)
        throw TProductionRefusal("Soubor " + path + " nelze otevřít pro zápis");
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
