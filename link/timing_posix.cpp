// Timing on POSIX hosts: CLOCK_MONOTONIC in nanoseconds and an absolute-deadline
// nanosleep, so a signal cannot shorten a wait.
#include <algorithm>
#include <cerrno>
#include <ctime>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "link/timing.h"

namespace kavro {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// How late an absolute clock_nanosleep ends, with the 1 ns timer slack set
// below, measured on a Linux desktop with six parallel builds running (load
// 4.6 on 15 CPUs): p99 12-38 us for sleeps of 20-900 us, growing with the
// length to 52 us at 1.9 ms, 73 us at 2.9 ms and 82 us at 4.9 ms (the
// deeper idle states of a longer sleep wake later). A phase spins the last
// 100 us or a sixteenth of its length, whichever is more: at the default
// 1000 us a tenth of the phase. A wake-up later than that lengthens that
// one phase, never shortens it.
constexpr std::int64_t kSleepLatenessNs = 100'000;
constexpr std::int64_t kSleepLatenessShare = 16;

void SleepUntilNs(std::int64_t deadline)
{
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
    until.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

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
    SleepUntilNs(MonotonicNow() + static_cast<std::int64_t>(ms) * 1'000'000);
}

void TSystemClock::SleepUntil(std::int64_t count)
{
    SleepUntilNs(count);
}

std::int64_t TSystemClock::SleepLateness(std::int64_t counts)
{
    return std::max(kSleepLatenessNs, counts / kSleepLatenessShare);
}

} // namespace kavro
