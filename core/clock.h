#pragma once
// The clock contract: a high-resolution counter (frequency and count), a
// millisecond sleep and a sleep up to a given count. The host's clock lives in the timing layer (link/);
// TVirtualClock is for tests, benchmarks of the protocol and the simulator:
// its sleeps advance virtual time and every counter read advances it a
// little, so a whole programming run costs milliseconds of real time.

#include <cstdint>

namespace kavro {

class IClock {
public:
    virtual ~IClock() = default;

    // Counts per second of Counter(); constant for the clock's life.
    virtual std::int64_t Frequency() = 0;
    virtual std::int64_t Counter() = 0;
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Returns once Counter() has reached `count` (at once when it has). A
    // clock that can sleep that finely sleeps and may end a little late; this
    // default spins on the counter.
    virtual void SleepUntil(std::int64_t count)
    {
        while (Counter() < count) {
        }
    }
};

class TVirtualClock final : public IClock {
public:
    // frequency: counts per second; readCost: counts that each Counter()
    // read takes (a port operation or a loop turn is never free).
    explicit TVirtualClock(std::int64_t frequency = 10'000'000, std::int64_t readCost = 1)
        : FFrequency(frequency), FReadCost(readCost) {}

    std::int64_t Frequency() override { return FFrequency; }
    std::int64_t Counter() override
    {
        const std::int64_t now = FNow;
        FNow += FReadCost;
        return now;
    }
    void SleepMs(std::uint32_t ms) override
    {
        FNow += static_cast<std::int64_t>(ms) * FFrequency / 1000;
        FSleptMs += ms;
    }
    void SleepUntil(std::int64_t count) override
    {
        if (FNow < count)
            FNow = count;
    }

    // Test helpers: the time without advancing it, and moving it on.
    std::int64_t Peek() const { return FNow; }
    void Advance(std::int64_t counts) { FNow += counts; }
    std::int64_t NanosecondsNow() const
    {
        return FNow / FFrequency * 1'000'000'000 + FNow % FFrequency * 1'000'000'000 / FFrequency;
    }
    std::uint64_t SleptMs() const { return FSleptMs; }

private:
    std::int64_t FFrequency;
    std::int64_t FReadCost;
    std::int64_t FNow = 0;
    std::uint64_t FSleptMs = 0;
};

} // namespace kavro
