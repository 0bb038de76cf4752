#pragma once
// TFtdiBitBang: the ISP lines of the kit as a buffered stream of pin states
// for an FTDI adapter in synchronous bit-bang mode.
//
// Every call only appends port bytes to a queue; the queue goes to the
// adapter in one round (one USB write with its read) when answers are asked
// for, when Flush() is called, when a long wait is better spent asleep, or
// when the queue is full. So a whole instruction, or a whole page with its
// paced data, costs one round trip, and a run of writes many fewer.
//
// Per bit (MSB first): the data bit with SCK low, SCK high for one bit
// phase, then one tick of SCK low with the data bit kept (the falling edge,
// before the data line may change for the next bit); that tick and the data
// bit's setup make the low phase, at least one bit phase, with the setup
// itself at least 8 crystal periods. A bit phase is the larger of the
// "Prodleva" and 8 periods of the slowest crystal (3 MHz), rounded up to
// whole ticks of the sample clock. The early
// sampling phase reads MISO as it was just before the rising edge, the late
// one as it was one tick after the falling edge. The adapter answers each
// byte written with the pins as they were just before it was applied (one
// byte behind), so the answer for the pins after byte i is sample i + 1;
// for the pins after the last byte queued that byte is written once more.
//
// The sample clock is measured when the stream starts, not taken from a
// formula (the chips and libraries disagree on how the baud generator
// clocks synchronous bit-bang): the same number of rounds with the device,
// once with long and once with short bursts of idle samples, are timed on
// the host clock, and the difference of their times is the clock's alone
// (the rounds' fixed cost cancels out). A clock far from
// kTargetSampleRate has its generator set again from the measured ratio
// and is measured again; one still faster than kTargetSampleRate allows is
// refused. Every phase and wait is paced at the measured rate plus
// kRateMarginPercent, so that no phase comes out shorter than asked.
//
// Releasing RST (the processor runs) hands the queue over too.
// Waits shorter than kSleepFromUs are idle samples (SCK low, the other lines
// kept); longer ones hand the queue over and sleep on the clock while the
// pins hold their levels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "link/ftdi_device.h"
#include "link/ftdi_pins.h"
#include "link/isp_transport.h"

namespace kavro {

class IClock;

class TFtdiBitBang final : public IIspTransport {
public:
    // Samples a second the stream aims for: the ticks are 1 us, as fine as
    // the phases are asked in.
    static constexpr std::uint32_t kTargetSampleRate = 1'000'000;
    // A measured clock within this factor of the target (either way) is
    // kept; faster than the target by more is refused after the retries.
    static constexpr std::uint32_t kRateTolerancePercent = 25;
    static constexpr int kRateRetries = 2;
    // The pace assumes a clock this much faster than measured: the
    // measurement's error against USB frame jitter (a frame of 1 ms either
    // way in 50 ms of bursts), so that every phase lasts at least what it is
    // asked.
    static constexpr std::uint32_t kRateMarginPercent = 3;
    // The bursts that measure the clock: a probe, then rounds of long and
    // of short bursts whose difference lasts about kMeasureBurstUs at the
    // rate the probe suggests.
    static constexpr std::size_t kMeasureProbeSamples = 1024;
    static constexpr std::uint32_t kMeasureBurstUs = 50'000;
    static constexpr std::size_t kMeasureMaxRounds = 64;
    // The bit phase when no delay was set: 8 periods of the slowest crystal
    // (2.67 us) with a margin of 12 %. The settings' default (1000 us, made
    // for the serial path) would make a byte take 24 ms here.
    static constexpr std::uint32_t kUnsetPhaseUs = 3;
    // Every round with the device has a deadline from its length: its
    // samples at half the measured clock (before the measurement, at the
    // slowest clock tried), and the round's own time on a loaded host.
    static constexpr std::uint32_t kSlowestUnmeasuredRate = 10'000;
    static constexpr std::uint32_t kRoundSlackUs = 200'000;
    // Waits from this long on are slept, not sampled.
    static constexpr std::uint32_t kSleepFromUs = 10'000;
    // Port bytes per round at most.
    static constexpr std::size_t kMaxRound = 64 * 1024;
    // SCK phases are never shorter than this many periods of this crystal.
    static constexpr std::int64_t kSlowestCrystalHz = 3'000'000;
    static constexpr std::int64_t kPeriodsPerPhase = 8;

    // Starts the bit-bang mode with SCK low, MOSI high and RST low (the
    // processor runs) and hands them to the adapter.
    TFtdiBitBang(std::unique_ptr<IFtdiDevice> device, IClock& clock, const TBitBangPins& pins = kBitBangPins);
    // Hands over what is still queued (the processor let run, say);
    // failures are not reported any more here.
    ~TFtdiBitBang() override;
    TFtdiBitBang(const TFtdiBitBang&) = delete;
    TFtdiBitBang& operator=(const TFtdiBitBang&) = delete;

    // Answers asked for hand the queue over at once; the bytes not asked
    // for read 0xFF.
    void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, TAnswerBytes answers) override;
    void Pause(std::uint32_t us) override;
    void SetResetLine(bool run) override;
    void SetClockIdle() override;
    void SetBitPhase(std::uint32_t us) override;
    void SetSamplePhase(TSamplePhase phase) override { FPhase = phase; }
    void Flush() override;

    // Waits are idle samples in the stream; answers cost a round.
    bool PacesWaits() const override { return true; }
    // Microseconds the pins take to clock `bytes` bytes, at the least.
    std::uint32_t ExchangeUs(std::size_t bytes) const override;
    // Whole instructions go to the adapter, never a single line operation.
    const TLineCounts& LineCost() override { return FNoLineCost; }
    std::int64_t LastExchangeCounts() const override { return FLastExchangeCounts; }
    std::optional<std::uint32_t> UnsetBitPhaseUs() const override { return kUnsetPhaseUs; }

    // The kit's lines one at a time, for the line checks: chip levels of
    // SCK and MOSI, and MISO as it is now (one round).
    void SetClock(bool sckHigh);
    void SetData(bool mosiHigh);
    bool ReadData();

    // The sample clock as measured, the rate the stream is paced for, and
    // ticks per bit phase.
    std::uint32_t SampleRate() const override { return FMeasuredRate; }
    std::uint32_t PaceRate() const { return FRate; }
    std::uint32_t PhaseTicks() const { return FPhaseTicks; }
    IFtdiDevice& Device() { return *FDevice; }

private:
    struct TSampleSlot {
        std::size_t sample;    // index into the samples of the queue
        std::uint8_t* target;  // the answer byte; nullptr: ReadData's level
        std::uint8_t bit;      // its bit
    };

    void Emit(std::size_t ticks = 1);
    // Starts the mode with the generator asked for `ask` samples a second
    // and returns the measured rate.
    std::uint32_t StartAndMeasure(std::uint32_t ask);
    TRoundDeadline DeadlineFor(std::size_t bytes) const;
    // Counts of the host clock that `rounds` rounds of `samples` idle
    // samples each take.
    std::int64_t TimeBursts(std::size_t samples, std::size_t rounds = 1);
    std::uint8_t State() const;

    std::unique_ptr<IFtdiDevice> FDevice;
    IClock& FClock;
    TBitBangPins FPins;
    std::uint32_t FRate = 0;          // paced for
    std::uint32_t FMeasuredRate = 0;
    std::uint32_t FPhaseTicks = 1;
    std::uint32_t FSetupTicks = 1; // the data bit before the rising edge
    TSamplePhase FPhase = TSamplePhase::BeforePulse;
    bool FSck = false;
    bool FMosi = true;
    bool FRst = false;
    bool FDataLevel = true; // MISO as ReadData found it
    std::vector<std::uint8_t> FOut;
    std::vector<std::uint8_t> FIn;
    std::vector<TSampleSlot> FSlots;
    TLineCounts FNoLineCost;
    std::int64_t FLastExchangeCounts = 0;
};

} // namespace kavro
