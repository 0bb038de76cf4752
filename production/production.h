#pragma once
// The production line: chip after chip on one or more kits. Each kit's loop
// waits for a chip (a fresh identification every half second), erases,
// writes and verifies it (and locks it when asked), logs it, waits until it
// is taken out and starts over, until the asked number of chips is done or
// the interrupt flag is raised. Free of any toolkit; every kit runs on its
// own thread with its own port and clock.
//
// Serial numbers: a number is reserved in the state file before it goes
// into a chip, and marked used as soon as that chip verified. A chip that
// fails gives its number back for the next chip; a number reserved when the
// program died (between the verification and the state update, say) is
// never handed out again, as the chip may carry it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_stream.h"
#include "link/kit_interface.h"

namespace kavro {

class TInterruptFlag;

// Where and how a serial number goes into the image.
struct TSerialFormat {
    std::uint32_t address = 0;
    int bytes = 0; // 1..8
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    bool bigEndian = true;

    // The largest number that fits in bytes.
    std::uint64_t Maximum() const;
};

// Parses "ADDR:BYTES:START[:STEP][:be|le]" (numbers decimal or with a 0x
// prefix; big-endian by default). Raises Exception with the reason.
TSerialFormat ParseSerialFormat(std::string_view text);

// Writes value into image at the format's address (the image grows with
// 0xFF bytes when it is shorter).
void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value);

// The shared serial counter and its state file. Thread-safe.
class TSerialCounter {
public:
    // Continues from the state file when it exists (numbers found reserved
    // there are dropped as used), else starts at format.start. Raises
    // Exception on a state file it cannot read.
    TSerialCounter(std::string statePath, const TSerialFormat& format);

    // The number for the next chip, written to the state file as reserved
    // before it is returned. Raises Exception when the numbers are used up
    // (they no longer fit in the format's bytes) or the file cannot be
    // written.
    std::uint64_t Reserve();
    // The chip with the number verified: it is used for good.
    void Confirm(std::uint64_t number);
    // The chip with the number failed: the number goes to the next chip.
    void Release(std::uint64_t number);

    const std::string& StatePath() const { return FPath; }
    // The state file's text for the current state.
    std::string StateText() const;

private:
    void Save() const;

    std::string FPath;
    TSerialFormat FFormat;
    mutable std::mutex FMutex;
    std::uint64_t FNext = 0;           // the lowest number never handed out
    std::set<std::uint64_t> FFree;     // given back by failed chips
    std::set<std::uint64_t> FReserved; // in chips being programmed
    bool FUsedUp = false;              // the last number that fits is out
};

// The state file beside a log: the log's path + ".serial".
std::string SerialStatePath(const std::string& logPath);

enum class TChipResult : unsigned char { Ok, WriteError, Interrupted, NotAnswering };
// "ok", "chyba zápisu", "přerušeno", "neodpovídá"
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

// "2026-12-22T17:03:05Z" for the system clock's now.
std::string IsoTimeNow();

// The log: one line per chip, appended and flushed to the disk at once.
// Thread-safe.
class TProductionLog {
public:
    explicit TProductionLog(const std::string& path); // raises Exception
    ~TProductionLog();
    TProductionLog(const TProductionLog&) = delete;
    TProductionLog& operator=(const TProductionLog&) = delete;
    void Append(const TChipRecord& record); // raises Exception

private:
    std::string FPath;
    std::FILE* FFile = nullptr;
    std::mutex FMutex;
};

// What the loops report; called on the kits' threads (one call at a time).
class IProductionObserver {
public:
    virtual ~IProductionObserver() = default;
    virtual void Waiting(const std::string& port) = 0;         // "Čekám na procesor"
    // chip: the signature's name; locked: the chip's lock hides it (the
    // erase will clear the lock and name the chip).
    virtual void ChipFound(const std::string& port, const std::string& chip, bool locked) = 0;
    // The chip verified; its serial number is not yet marked used.
    virtual void ChipVerified(const std::string& port, std::optional<std::uint64_t> serial) = 0;
    virtual void ChipDone(const TChipRecord& record) = 0;      // logged
    virtual void WaitingForRemoval(const std::string& port) = 0;
    // The kit's loop ends early: its port failed.
    virtual void KitFailed(const std::string& port, const std::string& message) = 0;
};

struct TProductionOptions {
    std::optional<TSerialFormat> serial; // needs counter
    TSerialCounter* counter = nullptr;
    TProductionLog* log = nullptr;
    std::optional<int> lockMode;         // 2..4
    std::optional<int> count;            // chips in all, over every kit
    std::function<std::string()> now = IsoTimeNow;
};

struct TProductionKit {
    std::string port;         // as the log names it
    TLORMAKITInterface* kit;  // open, on its own clock, with the interrupt flag set
};

struct TProductionSummary {
    int ok = 0;
    int failed = 0;
    int interrupted = 0;    // of the failed: stopped by an interrupt mid-chip
    bool kitFailed = false; // a port failed
    bool AllOk() const { return failed == 0 && !kitFailed; }
};

// Time between two identifications while waiting.
inline constexpr std::uint32_t kChipPollMs = 500;

class TProductionLine {
public:
    TProductionLine(const TMemoryStream& image, TProductionOptions options, IProductionObserver& observer);

    // One loop per kit, each on its own thread; returns when all have
    // ended. An exception escaping a loop (none of the kit's own) stops the
    // others and is raised here.
    TProductionSummary Run(const std::vector<TProductionKit>& kits);

private:
    void KitLoop(const TProductionKit& slot);
    TChipRecord ProgramChip(const TProductionKit& slot);
    bool ClaimChip();
    bool Stopping();
    template <typename F> void Report(F&& call);

    const TMemoryStream& FImage;
    TProductionOptions FOptions;
    IProductionObserver& FObserver;
    std::mutex FMutex; // the counts and the observer
    int FClaimed = 0;
    std::atomic<bool> FStop{false};
    TProductionSummary FSummary;
};

} // namespace kavro
