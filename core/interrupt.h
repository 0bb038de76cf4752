#pragma once
// Interrupting a run: a flag that a signal handler (or the operator's Ctrl+C)
// raises and the kit interface checks before every ISP instruction, and the
// exception that then unwinds the run. A run is never cut inside an
// instruction; whoever catches TInterrupted releases the reset line.

#include <atomic>

#include "core/exception.h"

namespace kavro {

class TInterruptFlag {
public:
    // Safe to call from a signal handler.
    void Raise(int signalNumber = 0) noexcept
    {
        FSignal.store(signalNumber, std::memory_order_relaxed);
        FRaised.store(true, std::memory_order_release);
    }
    bool Raised() const noexcept { return FRaised.load(std::memory_order_acquire); }
    // The signal that raised it (0 when none was given).
    int Signal() const noexcept { return FSignal.load(std::memory_order_relaxed); }
    void Clear() noexcept { FRaised.store(false, std::memory_order_release); }

private:
    std::atomic<bool> FRaised{false};
    std::atomic<int> FSignal{0};
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                  "the flag is raised from signal handlers");
};

// "Zápis byl přerušen; procesor může být naprogramován jen zčásti"
inline constexpr char kInterruptedMessage[] = "Běh byl přerušen, procesor může být naprogramován jen zčásti";

class TInterrupted : public Exception {
public:
    explicit TInterrupted(int signalNumber) : Exception(kInterruptedMessage), FSignal(signalNumber) {}
    int Signal() const noexcept { return FSignal; }

private:
    int FSignal;
};

} // namespace kavro
