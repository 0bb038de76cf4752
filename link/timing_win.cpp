// Windows timing backend: the performance counter, Sleep, and a waitable
// timer for the long bit phases. While a clock lives the system timer runs
// at 1 ms, so a Sleep(5) between two byte writes lasts about 5 ms instead of
// up to a default timer tick of 15.6 ms.

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>

#include "link/timing.h"

// Windows 10 1803 and later; older headers (mingw-w64 10) lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kavro {

namespace {

// How late a timer wait ends. A high-resolution timer fires on a tick of
// about 0.5 ms after its due time (the system's own timer resolution), the
// plain one on the next 1 ms tick of timeBeginPeriod(1), and the thread
// then waits for the scheduler. A phase spins the last stretch of this
// length (or an eighth of the phase, if more); a later wake-up lengthens
// that one phase, never shortens it.
constexpr std::int64_t kHighResolutionLatenessUs = 750;
constexpr std::int64_t kPlainLatenessUs = 2000;
constexpr std::int64_t kLatenessShare = 8;

} // namespace

TSystemClock::TSystemClock()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    FFrequency = frequency.QuadPart;
    timeBeginPeriod(1);
    std::int64_t latenessUs = kHighResolutionLatenessUs;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        latenessUs = kPlainLatenessUs;
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    FTimer = timer;
    FLateness = latenessUs * FFrequency / 1'000'000;
}

TSystemClock::~TSystemClock()
{
    if (FTimer != nullptr)
        CloseHandle(static_cast<HANDLE>(FTimer));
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

void TSystemClock::SleepUntil(std::int64_t count)
{
    const std::int64_t remaining = count - Counter();
    if (remaining <= 0)
        return;
    // A relative due time, in 100 ns units, given as a negative number; the
    // performance counter and the timer share no absolute time base. The
    // last part of a count is rounded up, so the wait is never shorter.
    const std::int64_t ticks = (remaining * 10'000'000 + FFrequency - 1) / FFrequency;
    LARGE_INTEGER due;
    due.QuadPart = -ticks;
    if (FTimer != nullptr && SetWaitableTimer(static_cast<HANDLE>(FTimer), &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(static_cast<HANDLE>(FTimer), INFINITE);
    // Without a timer, or should it fire a little before the counter gets
    // there, the counter decides.
    while (Counter() < count) {
    }
}

std::int64_t TSystemClock::SleepLateness(std::int64_t counts)
{
    if (FTimer == nullptr)
        return counts; // nothing to sleep on: every phase spins
    return std::max(FLateness, counts / kLatenessShare);
}

} // namespace kavro
