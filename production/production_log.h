#pragma once
// The production log: one CSV record per chip.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "production/production_errors.h"

namespace kavro {

enum class TChipResult : unsigned char { Ok, WriteError, Interrupted, NotAnswering, Skipped };
// "ok", "chyba zápisu", "přerušeno", "neodpovídá", "přeskočeno"
const char* ChipResultText(TChipResult result);

struct TChipRecord {
    std::string time;   // ISO 8601, UTC
    std::string port;
    std::string chip;   // the signature's name
    std::string sha256; // of the image as written, serial number included
    std::optional<std::uint64_t> serial;
    TChipResult result = TChipResult::Ok;
    std::int64_t durationMs = 0;
    std::string detail; // what went wrong, for the operator
};

// One CSV line for a record (ended by a line feed), fields quoted where
// they hold a comma or a quote.
std::string CsvLine(const TChipRecord& record);
// The log's first line.
extern const char kLogHeader[];

// "2026-12-22T17:03:05Z": a moment of the system clock, UTC, to the second
// (rounded down); and the system clock's now.
std::string IsoTime(std::chrono::system_clock::time_point moment);
std::string IsoTimeNow();

// The serial numbers the log at path gives, whatever the records' results:
// none of them is ever handed out again. Nothing for a log that does not
// exist or is no plain file (a device). Raises TProductionFileError when the
// log cannot be read whole.
std::set<std::uint64_t> ReadLoggedSerials(const std::string& path);

// The log: one line per chip, appended and flushed to the disk at once.
// Thread-safe.
class TProductionLog {
public:
    // Opens the log for appending (the header first when it is empty) and
    // locks it for as long as it is open. Raises TProductionRefusal when it
    // cannot be opened or its header written, TProductionFileError when
    // another run holds it (busyName: the file the message names, the log
    // itself when empty).
    explicit TProductionLog(const std::string& path, const std::string& busyName = {});
    ~TProductionLog();
    TProductionLog(const TProductionLog&) = delete;
    TProductionLog& operator=(const TProductionLog&) = delete;
    // Raises TProductionFileError when the line cannot be written and
    // flushed.
    void Append(const TChipRecord& record);
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::FILE* FFile = nullptr;
    std::mutex FMutex;
};

} // namespace kavro
