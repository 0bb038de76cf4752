#include "link/timing.h"

#include <algorithm>

namespace kavro {

std::int64_t SleepShare(std::int64_t total, std::int64_t lateness)
{
    const std::int64_t spin = std::max<std::int64_t>(lateness, 0);
    return total > spin ? total - spin : 0;
}

void DelayCounts(IClock& clock, std::int64_t counts)
{
    const std::int64_t start = clock.Counter();
    const std::int64_t sleep = SleepShare(counts, clock.SleepLateness(counts));
    if (sleep > 0)
        clock.SleepUntil(start + sleep);
    // Spin until strictly more than the limit has passed: a zero delay still
    // waits for the counter to move on once.
    while (clock.Counter() - start <= counts) {
    }
}

void DelayMicroseconds(IClock& clock, std::uint32_t us)
{
    // The limit is us * f / 1e6 counts, rounded down, in exact integer
    // arithmetic (us < 2^32 and f < 2^31 in practice, so the product fits).
    const std::int64_t frequency = clock.Frequency();
    DelayCounts(clock, static_cast<std::int64_t>(static_cast<std::uint64_t>(us) *
                                                 static_cast<std::uint64_t>(frequency) / 1'000'000u));
}

} // namespace kavro
