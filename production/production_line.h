#pragma once
// The production line: chip after chip on one or more kits. Each kit's loop
// waits for a chip (a fresh identification every half second), erases,
// writes and verifies it (and locks it when asked), logs it, waits until it
// is taken out and starts over, until the asked number of chips is done or
// the interrupt flag is raised. Free of any toolkit; every kit runs on its
// own thread with its own port and clock.
// Serial numbers: serial_counter.h.
//
// One run at a time: the log is locked for the whole run, so a second run
// on the same log and state is refused. When the state or the log cannot
// be written the whole line stops, every kit between two instructions.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "production/production_log.h"
#include "production/serial_counter.h"

namespace kavro {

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
    // The chip's number placed in image; nullopt without numbers.
    std::optional<std::uint64_t> ReserveSerial(const TLORMAKITInterface& kit, TMemoryStream& image);
    void ReleaseSerial(std::uint64_t number);
    void NoticeLockOnce(const std::string& chip);
    // Counts the chip done and reports it; true when the loop is to end.
    bool CountDone(const TChipRecord& record);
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
