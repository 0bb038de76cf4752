// The bit-phase wait: how much of a phase it sleeps, and that the phase keeps
// its length whether the clock's sleeps end on time, late or early.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/timing.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using testing_support::KitOn;
using testing_support::StreamOf;

// Virtual time whose sleeps end `wakeOffset` counts after (or, negative,
// before) their count, and which claims they end at most `lateness` late.
// It counts the sleeps and the counter reads: a read is a turn of a spin.
class TSleepyClock final : public IClock {
public:
    TSleepyClock(std::int64_t lateness, std::int64_t wakeOffset) : FLateness(lateness), FWakeOffset(wakeOffset) {}

    std::int64_t Frequency() override { return FTime.Frequency(); }
    std::int64_t Counter() override
    {
        ++FReads;
        return FTime.Counter();
    }
    void SleepMs(std::uint32_t ms) override { FTime.SleepMs(ms); }
    void SleepUntil(std::int64_t count) override
    {
        ++FSleeps;
        FTime.SleepUntil(count + FWakeOffset);
    }
    std::int64_t SleepLateness(std::int64_t counts) override
    {
        static_cast<void>(counts);
        return FLateness;
    }

    std::int64_t Now() const { return FTime.Peek(); }
    int Sleeps() const { return FSleeps; }
    std::int64_t Reads() const { return FReads; }

private:
    TVirtualClock FTime{10'000'000, 1}; // 10 counts a microsecond
    std::int64_t FLateness;
    std::int64_t FWakeOffset;
    int FSleeps = 0;
    std::int64_t FReads = 0;
};

TEST(PhaseWait, SleepShareLeavesTheLatenessToSpin)
{
    struct TCase {
        std::int64_t total;
        std::int64_t lateness;
        std::int64_t sleep;
    };
    const TCase cases[] = {
        {0, 0, 0},          {0, 1000, 0},      {1, 0, 1},        {1000, 0, 1000},
        {999, 1000, 0},     {1000, 1000, 0},   {1001, 1000, 1},  {10'000, 1000, 9000},
        {500, -20, 500}, // a lateness below zero is none
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SleepShare(c.total, c.lateness), c.sleep) << c.total << " counts, lateness " << c.lateness;
}

TEST(PhaseWait, ShortPhasesSpinAndLongOnesSleepFirst)
{
    struct TCase {
        std::uint32_t us;
        int sleeps;
    };
    // A lateness of 100 us: phases up to it spin, longer ones sleep once.
    const TCase cases[] = {{0, 0}, {1, 0}, {10, 0}, {100, 0}, {101, 1}, {1000, 1}, {65'000, 1}};
    for (const TCase& c : cases) {
        TSleepyClock clock(1000, 0);
        const std::int64_t limit = static_cast<std::int64_t>(c.us) * 10;
        DelayMicroseconds(clock, c.us);
        EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.us << " us";
        EXPECT_GT(clock.Now(), limit) << c.us << " us";
        EXPECT_LE(clock.Now(), limit + 3) << c.us << " us";
        if (c.sleeps > 0) {
            EXPECT_LE(clock.Reads(), 1000 + 3) << c.us << " us: only the last stretch is spun";
        }
    }
}

TEST(PhaseWait, LateOrEarlyWakeUpsNeverShortenThePhase)
{
    struct TCase {
        std::int64_t wakeOffset; // counts after the sleep's count
        std::int64_t atMost;     // the wait's end past its limit
    };
    const TCase cases[] = {
        {0, 3},        // on time: the spin covers the whole lateness
        {999, 3},      // late, within what the clock claims
        {1500, 501},   // later than claimed: this one phase grows, by that much
        {-4000, 3},    // a sleep that ends early is made up by spinning
        {-20'000, 3},  // or ends at once
    };
    for (const TCase& c : cases) {
        TSleepyClock clock(1000, c.wakeOffset);
        DelayMicroseconds(clock, 1000);
        EXPECT_EQ(clock.Sleeps(), 1);
        EXPECT_GT(clock.Now(), 10'000) << "wake-up offset " << c.wakeOffset;
        EXPECT_LE(clock.Now(), 10'000 + c.atMost) << "wake-up offset " << c.wakeOffset;
    }
}

TEST(PhaseWait, KitSleepsThroughLongPhasesAndTheChipStillTakesEveryBit)
{
    // Prodleva 1000 on a clock that wakes as late as it claims: every phase
    // sleeps, the spins stay short, and the chip reads back what was written.
    TSleepyClock clock(1000, 900);
    auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
    sim::TSimKit& chip = *lines;
    auto kit = KitOn(std::move(lines), 1000, clock);
    const std::vector<std::uint8_t> bytes = {0x12, 0x00, 0xA5, 0x7E};
    TMemoryStream image = StreamOf(bytes);
    kit->ProgrammingEnable();
    const int sleepsBefore = clock.Sleeps();
    const std::int64_t readsBefore = clock.Reads();
    kit->WriteImage(image, {});
    TMemoryStream flash;
    kit->ReadBack(flash, image, static_cast<std::int32_t>(bytes.size()), {});

    const int phases = 2 * 4 * 96; // a write and a read instruction a byte, 96 phases each
    EXPECT_GE(clock.Sleeps() - sleepsBefore, phases);
    EXPECT_LT(clock.Reads() - readsBefore, static_cast<std::int64_t>(phases) * 200)
        << "each phase spins about a tenth of its 10000 counts";
    ASSERT_EQ(flash.Size(), static_cast<std::int64_t>(bytes.size()));
    for (std::size_t k = 0; k < bytes.size(); ++k)
        EXPECT_EQ(flash.Memory()[k], bytes[k]) << k;
    EXPECT_EQ(chip.ShortPulses(), 0u);
    EXPECT_EQ(chip.SetupViolations(), 0u);
}

} // namespace
} // namespace kavro
