#pragma once
// The timing layer: the host's clock (one .cpp per OS) and the bit-phase
// busy wait on any clock.

#include <cstdint>

#include "core/clock.h"

namespace kavro {

class TSystemClock final : public IClock {
public:
    TSystemClock();
    ~TSystemClock() override;
    TSystemClock(const TSystemClock&) = delete;
    TSystemClock& operator=(const TSystemClock&) = delete;

    std::int64_t Frequency() override;
    std::int64_t Counter() override;
    void SleepMs(std::uint32_t ms) override;

private:
    std::int64_t FFrequency = 0;
};

// Busy-waits at least `us` microseconds on the clock's counter: it spins,
// never sleeps or yields.
void DelayMicroseconds(IClock& clock, std::uint32_t us);

} // namespace kavro
