#pragma once
// The production line: chip after chip on one or more kits. Each kit's loop
// waits for a chip (a fresh identification every half second), erases,
// writes and verifies it (and locks it when asked), logs it, waits until it
// is taken out and starts over, until the asked number of chips is done or
// the interrupt flag is raised. Free of any toolkit; every kit runs on its
// own thread with its own port and clock.
//
// Serial numbers: a number is reserved in the state file before it goes
// into a chip. Once that chip verified, the number is never handed out
// again, whatever fails afterwards; it is marked used in the state file
// after the chip's record is in the log. A chip that fails before its
// verification gives its number back for the next chip. A number found
// reserved at the next start (the program died in between) is never handed
// out again, as a chip may carry it, and the log records it as skipped.
//
// One run at a time: the log is locked for the whole run, so a second run
// on the same log and state is refused. When the state or the log cannot
// be written the whole line stops, every kit between two instructions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"

namespace kavro {

// A production file (the state, the log) that cannot be read, written or
// locked: the line does not start, or it stops. kavro-cli exits 3.
class TProductionFileError : public Exception {
public:
    using Exception::Exception;
};

// A --serial, --log or image that do not go together (a number that would
// overwrite the program or lie beyond a chip, a state left with another
// --serial, a log that is the image): refused before the first chip.
// kavro-cli exits 2.
class TProductionRefusal : public Exception {
public:
    using Exception::Exception;
};

// Where and how a serial number goes into the image.
struct TSerialFormat {
    std::uint32_t address = 0;
    int bytes = 0; // 1..8
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    bool bigEndian = true;

    // The largest number that fits in bytes.
    std::uint64_t Maximum() const;
    // "0x1FF0:4:4096:3:le": every field, as the state file records it.
    std::string Text() const;
    bool operator==(const TSerialFormat&) const = default;
};

// Parses "ADDR:BYTES:START[:STEP][:be|le]" (numbers decimal or with a 0x
// prefix; big-endian by default). Raises Exception with the reason.
TSerialFormat ParseSerialFormat(std::string_view text);

// Writes value into image at the format's address (the image grows with
// 0xFF bytes when it is shorter). Raises Exception for a value that does not
// fit the format's bytes: no number is ever written cut short.
void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value);

// Refuses (TProductionRefusal) a serial number whose bytes would overwrite
// bytes of the program (any byte there other than 0xFF), or that lies beyond
// the flash of a chip of flashSize bytes (chip names it; flashSize 0: not
// known, nothing to check).
void CheckSerialPlace(const TSerialFormat& format, const TMemoryStream& image);
void CheckSerialFits(const TSerialFormat& format, const std::string& chip, std::int32_t flashSize);

// The shared serial counter and its state file. Thread-safe.
class TSerialCounter {
public:
    // Continues from the state file when it exists, else starts at
    // format.start. Numbers found reserved there are never handed out again
    // (Skipped() lists them). Raises TProductionFileError on a state file
    // that exists but cannot be read, TProductionRefusal on one left by a
    // run with another format, Exception on a damaged one.
    TSerialCounter(std::string statePath, const TSerialFormat& format);

    // The number for the next chip, written to the state file as reserved
    // before it is returned. Raises Exception when the numbers are used up
    // (they no longer fit in the format's bytes) or the file cannot be
    // written.
    std::uint64_t Reserve();
    // The chip with the number verified and is logged: it is used for good.
    // In memory it is so at once; raises TProductionFileError when the state
    // file cannot be written.
    void Confirm(std::uint64_t number);
    // The chip with the number failed before it verified: the number goes
    // to the next chip. Raises TProductionFileError as Confirm does.
    void Release(std::uint64_t number);
    // The numbers found reserved in the state file at the start, in order.
    const std::vector<std::uint64_t>& Skipped() const { return FSkipped; }
    // They are in the log now: the state file forgets them.
    void ForgetSkipped();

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
    std::vector<std::uint64_t> FSkipped;
};

// The state file beside a log: the log's path + ".serial".
std::string SerialStatePath(const std::string& logPath);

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

// The log and, with a serial format, its state file, opened for one run of
// the image at imagePath. Refuses (TProductionRefusal) a log that is the
// image or a state file, and a state file that is the image; then opens
// and locks the log and reads the state (see TProductionLog and
// TSerialCounter for what they raise).
struct TProductionFiles {
    std::unique_ptr<TProductionLog> log;
    std::unique_ptr<TSerialCounter> counter;
};
TProductionFiles OpenProductionFiles(const std::string& logPath, const std::optional<TSerialFormat>& serial,
                                     const std::string& imagePath);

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
    // Something the operator should know, once (an unconfirmed lock scheme,
    // a delay that may be too short).
    virtual void Notice(const std::string& text) = 0;
    // The record could not go into the log (message says why): shown so
    // that it is not lost. The line stops.
    virtual void RecordNotLogged(const TChipRecord& record, const std::string& message) = 0;
};

// Starts a thread running body; raises std::system_error (or bad_alloc)
// when none can be started.
using TThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct TProductionOptions {
    std::optional<TSerialFormat> serial; // needs counter
    TSerialCounter* counter = nullptr;
    TProductionLog* log = nullptr;
    std::optional<int> lockMode;         // 2..4
    std::optional<int> count;            // chips in all, over every kit
    std::function<std::string()> now = IsoTimeNow;
    TThreadStarter startThread = {}; // empty: std::thread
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
    // Why the whole line stopped (the state or the log could not be
    // written); empty when it did not.
    std::string stopped;
    bool AllOk() const { return failed == 0 && !kitFailed && stopped.empty(); }
};

// Time between two identifications while waiting.
inline constexpr std::uint32_t kChipPollMs = 500;

class TProductionLine {
public:
    TProductionLine(const TMemoryStream& image, TProductionOptions options, IProductionObserver& observer);

    // Logs the numbers the counter found skipped, then runs one loop per
    // kit, each on its own thread; returns when all have ended. An
    // exception escaping a loop (the observer's, say) stops the others
    // between two instructions and is raised here; so is a thread that
    // cannot be started (Exception), after the kits already running stopped.
    TProductionSummary Run(const std::vector<TProductionKit>& kits);

private:
    struct TKitState;
    void KitLoop(const TProductionKit& slot, TKitState& state);
    TChipRecord ProgramChip(const TProductionKit& slot, bool& used);
    void Finish(const TProductionKit& slot, const TChipRecord& record, bool used);
    bool WaitForChip(const TProductionKit& slot, TKitState& state, bool present);
    bool ClaimChip();
    bool Stopping();
    // Stops the whole line: every kit between two instructions.
    void Halt(const std::string& why);
    void LogSkipped();
    template <typename F> void Report(F&& call);

    const TMemoryStream& FImage;
    TProductionOptions FOptions;
    IProductionObserver& FObserver;
    std::mutex FMutex; // the counts and the observer
    int FClaimed = 0;
    std::atomic<bool> FStop{false};
    TProductionSummary FSummary;
    std::vector<std::unique_ptr<TInterruptFlag>> FHalts; // one per kit, on top of its own flag
    bool FLockNoticed = false;
    std::exception_ptr FObserverError; // the first exception an observer raised
};

// The first line operation of the port that fails, as a message naming it
// and the error; empty when they work. Tried with the levels an
// identification leaves (the clock idle, the processor running), so nothing
// changes at the kit.
std::string PortLineFailure(TSPort& port);

// The warning after a lock whose scheme rests on unconfirmed facts.
std::string LockUncertainWarning(const std::string& chip);

} // namespace kavro
