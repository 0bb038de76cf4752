// Windows timing backend: the performance counter and Sleep. While a clock
// lives the system timer runs at 1 ms, so a Sleep(5) between two byte writes
// lasts about 5 ms instead of up to a default timer tick of 15.6 ms.

#include <windows.h>
#include <mmsystem.h>

#include "link/timing.h"

namespace kavro {

TSystemClock::TSystemClock()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    FFrequency = frequency.QuadPart;
    timeBeginPeriod(1);
}

TSystemClock::~TSystemClock()
{
    timeEndPeriod(1);
}

std::int64_t TSystemClock::Frequency()
{
    return FFrequency;
}

std::int64_t TSystemClock::Counter()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

void TSystemClock::SleepMs(std::uint32_t ms)
{
    Sleep(ms);
}

} // namespace kavro
