#pragma once
// A virtual clock that raises an interrupt flag at its first sleep past a
// moment, as a signal would in the middle of a run.

#include <csignal>
#include <cstdint>

#include "core/clock.h"
#include "core/interrupt.h"

namespace kavro::testing_support {

class TRaisingClock final : public IClock {
public:
    TRaisingClock(TInterruptFlag& flag, std::int64_t atMs, int signalNumber = SIGTERM)
        : FFlag(flag), FAt(atMs * FClock.Frequency() / 1000), FSignal(signalNumber) {}
    std::int64_t Frequency() override { return FClock.Frequency(); }
    std::int64_t Counter() override { return FClock.Counter(); }
    void SleepMs(std::uint32_t ms) override
    {
        FClock.SleepMs(ms);
        if (FClock.Counter() >= FAt)
            FFlag.Raise(FSignal);
    }

private:
    TVirtualClock FClock;
    TInterruptFlag& FFlag;
    std::int64_t FAt;
    int FSignal;
};

} // namespace kavro::testing_support
