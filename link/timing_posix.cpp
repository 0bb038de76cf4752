// Timing on POSIX hosts: CLOCK_MONOTONIC in nanoseconds and an absolute-deadline
// nanosleep, so a signal cannot shorten a wait.
#include <cerrno>
#include <ctime>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "link/timing.h"

namespace kavro {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

} // namespace

TSystemClock::TSystemClock() : FFrequency(kNanosecondsPerSecond)
{
#if defined(__linux__)
    // Linux lets a sleep end up to the thread's timer slack (50 us by
    // default) late, so that wake-ups can be grouped. A programming run
    // sleeps 5 ms after every written byte: that slack alone would add about
    // 1 % to it. A slack of 1 ns keeps each sleep as close to its length as
    // the scheduler can. The slack belongs to the calling thread, the one
    // that drives the kit.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

TSystemClock::~TSystemClock() = default;

std::int64_t TSystemClock::Frequency()
{
    return FFrequency;
}

std::int64_t TSystemClock::Counter()
{
    return MonotonicNow();
}

void TSystemClock::SleepMs(std::uint32_t ms)
{
    const std::int64_t deadline = MonotonicNow() + static_cast<std::int64_t>(ms) * 1'000'000;
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
    until.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace kavro
