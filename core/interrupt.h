#pragma once
// Interrupting a run: a flag that a signal handler (or the operator's Ctrl+C)
// raises and the kit interface checks before every ISP instruction, and the
// exception that then unwinds the run. A run is never cut inside an
// instruction; whoever catches TInterrupted releases the reset line.

#include <atomic>
#include <csignal>

#include "core/exception.h"

namespace kavro {

class TInterruptFlag {
public:
    TInterruptFlag() = default;
    // A flag that also counts as raised while upstream is: a run's own stop
    // on top of the program's signals (upstream may be nullptr).
    explicit TInterruptFlag(const TInterruptFlag* upstream) noexcept : FUpstream(upstream) {}

    // Safe to call from a signal handler.
    void Raise(int signalNumber = 0) noexcept
    {
        FSignal.store(signalNumber, std::memory_order_relaxed);
        FRaised.store(true, std::memory_order_release);
    }
    bool Raised() const noexcept { return RaisedHere() || (FUpstream != nullptr && FUpstream->Raised()); }
    // Raised through this flag itself, not through upstream.
    bool RaisedHere() const noexcept { return FRaised.load(std::memory_order_acquire); }
    // The signal that raised it (0 when none was given).
    int Signal() const noexcept
    {
        if (!RaisedHere() && FUpstream != nullptr && FUpstream->Raised())
            return FUpstream->Signal();
        return FSignal.load(std::memory_order_relaxed);
    }
    void Clear() noexcept { FRaised.store(false, std::memory_order_release); }

private:
    const TInterruptFlag* FUpstream = nullptr;
    std::atomic<bool> FRaised{false};
    std::atomic<int> FSignal{0};
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                  "the flag is raised from signal handlers");
};

// Said when a run stopped early: the chip may hold part of the image.
inline constexpr char kInterruptedMessage[] = "Běh byl přerušen, procesor může být naprogramován jen zčásti";
// Said instead when the run never writes (it reads, compares or checks).
inline constexpr char kInterruptedUnchangedMessage[] = "Běh byl přerušen, procesor zůstal beze změny";

class TInterrupted : public Exception {
public:
    explicit TInterrupted(int signalNumber) : Exception(kInterruptedMessage), FSignal(signalNumber) {}
    int Signal() const noexcept { return FSignal; }

private:
    int FSignal;
};

// The exit code of a program a signal interrupted, as shells report one
// that the signal ended: 128 + its number (129 SIGHUP, 130 SIGINT, 143
// SIGTERM); a flag raised without a signal counts as SIGINT (Ctrl+C).
inline constexpr int kExitSignalBase = 128;
inline constexpr int SignalExitCode(int signalNumber)
{
    return kExitSignalBase + (signalNumber > 0 ? signalNumber : SIGINT);
}

} // namespace kavro
