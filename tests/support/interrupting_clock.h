#pragma once
// A virtual clock that raises an interrupt flag at its n-th sleep, as a
// signal would in the middle of a command.

#include <csignal>
#include <cstdint>

#include "core/clock.h"
#include "core/interrupt.h"

namespace kavro::testing_support {

class TInterruptingClock final : public IClock {
public:
    TInterruptingClock(TInterruptFlag& flag, std::uint64_t raiseAtSleep) : FFlag(flag), FRaiseAt(raiseAtSleep) {}
    std::int64_t Frequency() override { return FClock.Frequency(); }
    std::int64_t Counter() override { return FClock.Counter(); }
    void SleepMs(std::uint32_t ms) override
    {
        FClock.SleepMs(ms);
        if (++FSleeps == FRaiseAt)
            FFlag.Raise(SIGINT);
    }
    std::uint64_t Sleeps() const { return FSleeps; }

private:
    TVirtualClock FClock;
    TInterruptFlag& FFlag;
    std::uint64_t FRaiseAt;
    std::uint64_t FSleeps = 0;
};

} // namespace kavro::testing_support
