#pragma once
// The timing layer: the host's clock (one .cpp per OS) and the bit-phase
// wait on any clock.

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
    void SleepUntil(std::int64_t count) override;
    std::int64_t SleepLateness(std::int64_t counts) override;

private:
    std::int64_t FFrequency = 0;
#if defined(_WIN32)
    void* FTimer = nullptr; // a waitable timer; null: SleepUntil spins
    std::int64_t FLateness = 0; // counts
#endif
};

// Of a wait of `total` counts on a clock whose sleeps end up to `lateness`
// counts late, the counts to sleep before spinning the rest: all but the
// last `lateness`, and none of a wait no longer than that.
std::int64_t SleepShare(std::int64_t total, std::int64_t lateness);

// Waits more than `counts` of the clock's counter: sleeps first (SleepShare)
// when the wait is longer than the clock's sleep lateness, then spins to the
// end, so the wait ends within a counter read or two of its length.
void DelayCounts(IClock& clock, std::int64_t counts);

// Waits at least `us` microseconds on the clock's counter. A wait longer
// than the clock's sleep lateness sleeps first (SleepShare) so that a long
// bit phase does not keep a core busy; the end is always spun, so the wait
// ends within a counter read or two of its length either way.
void DelayMicroseconds(IClock& clock, std::uint32_t us);

} // namespace kavro
