#include "link/serial_transport.h"

#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/interrupt.h"
#include "link/serial_port.h"
#include "link/timing.h"

namespace kavro {

namespace {

constexpr int kCostSamples = 16; // timed line operations of each kind

std::int64_t MedianOf(std::array<std::int64_t, kCostSamples> samples)
{
    std::nth_element(samples.begin(), samples.begin() + kCostSamples / 2, samples.end());
    return samples[kCostSamples / 2];
}

} // namespace

std::unique_ptr<IIspTransport> LineByLineTransport(TSPort& port, IClock& clock)
{
    return std::make_unique<TSerialTransport>(port, clock);
}

TSerialTransport::TSerialTransport(TSPort& port, IClock& clock, const TKitWiring& wiring)
    : FLines(port, wiring), FClock(clock)
{
}

void TSerialTransport::Phase()
{
    // A slow phase is waited in slices, the interrupt checked after each,
    // so that it stops the run within 100 ms instead of at the next
    // instruction, seconds later. Fast phases wait as they are.
    constexpr std::uint32_t kSliceUs = 100'000;
    constexpr std::uint32_t kCheckedFromUs = 10'000;
    if (FInterrupt == nullptr || FPhaseUs < kCheckedFromUs) {
        DelayMicroseconds(FClock, FPhaseUs);
        return;
    }
    for (std::uint32_t left = FPhaseUs; left > 0;) {
        const std::uint32_t slice = std::min(left, kSliceUs);
        DelayMicroseconds(FClock, slice);
        left -= slice;
        if (FInterrupt->Raised())
            throw TInterrupted(FInterrupt->Signal());
    }
}

// The chip shifts its answer on the falling edge in mode 0 (read before the
// pulse) and on the rising one in mode 1 (read after it); a chip read during
// the pulse may be of either mode, so the rising edge, the later one before
// the read, counts. The clock is read only while a read wait is set, so that
// without one the timing stays as it was.
void TSerialTransport::SetSck(bool high)
{
    FLines.SetSCK(high);
    if (high != (FPhase == TSamplePhase::BeforePulse))
        Shifted();
}

void TSerialTransport::Shifted()
{
    if (FReadWaitUs > 0)
        FShiftedAt = FClock.Counter();
}

void TSerialTransport::AwaitReadWait()
{
    if (FReadWaitUs == 0)
        return;
    const std::int64_t due = FShiftedAt + static_cast<std::int64_t>(FReadWaitUs) * FClock.Frequency() / 1'000'000;
    const std::int64_t left = due - FClock.Counter();
    if (left > 0)
        DelayCounts(FClock, left);
}

// One bit is three phases: data set up with the clock low, clock high, clock
// low again. The AT89S5x shifts its output after the falling edge and
// samples ours on the rising one (SPI mode 0), so the early phase reads a bit
// before its pulse; the AT89S8253 shifts on the rising edge and samples on
// the falling one (mode 1), which the late phase reads after the pulse.
// Every phase is far longer than the 8 oscillator periods the chips ask for
// as long as the phase is at least 1 us.
std::uint8_t TSerialTransport::ExactByte(std::uint8_t out)
{
    std::uint8_t result = 0;
    for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        if (FPhase == TSamplePhase::BeforePulse) {
            AwaitReadWait();
            if (FLines.GetMISO())
                result |= bit;
        }
        FLines.SetMOSI((out & bit) != 0);
        FMosiLevel = (out & bit) != 0;
        Phase();
        SetSck(true);
        Phase();
        if (FPhase == TSamplePhase::DuringPulse) {
            AwaitReadWait();
            if (FLines.GetMISO())
                result |= bit;
        }
        SetSck(false);
        Phase();
        if (FPhase == TSamplePhase::AfterPulse) {
            AwaitReadWait();
            if (FLines.GetMISO())
                result |= bit;
        }
    }
    return result;
}

// The bit in two phases, without the operations whose effect is not needed:
// with the clock low the data line is set (only when it changes) and held
// for a phase, then the clock is high for a phase and falls. Mode 0 chips
// take the data on the rising edge and shift their answer after the falling
// one, mode 1 chips take it on the falling edge and shift on the rising one:
// in both the answer holds from the shift until the next falling edge
// (mode 0) or at least through the high phase (mode 1), so it is read at
// the end of the high phase, as late as it is sure. A cached modem status
// then has the other edge, both phases and the read itself towards its read
// wait. The data line changes right after a falling edge: a phase before the
// mode 0 chip samples it, and after the mode 1 chip took the previous bit.
// Bits not read come back as 1 (an idle line).
std::uint8_t TSerialTransport::LeanByte(std::uint8_t out, bool answer)
{
    std::uint8_t result = answer ? 0x00 : 0xFF;
    for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        const bool level = (out & bit) != 0;
        if (FMosiLevel != level) {
            FLines.SetMOSI(level);
            FMosiLevel = level;
        }
        Phase();
        SetSck(true);
        Phase();
        if (answer) {
            AwaitReadWait();
            if (FLines.GetMISO())
                result |= bit;
        }
        SetSck(false);
    }
    return result;
}

void TSerialTransport::Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, TAnswerBytes answers)
{
    if (!FLean) {
        for (std::size_t k = 0; k < out.size(); ++k)
            in[k] = ExactByte(out[k]);
        return;
    }
    const std::int64_t start = FClock.Counter();
    for (std::size_t k = 0; k < out.size(); ++k)
        in[k] = LeanByte(out[k], answers.Contains(k));
    FLastExchangeCounts = FClock.Counter() - start;
}

void TSerialTransport::Pause(std::uint32_t us)
{
    if (us >= 1000)
        FClock.SleepMs(us / 1000);
    if (us % 1000 != 0)
        DelayMicroseconds(FClock, us % 1000);
}

void TSerialTransport::SetResetLine(bool run)
{
    FLines.SetRST(!run);
    Shifted();
}

void TSerialTransport::SetClockIdle()
{
    SetSck(false);
}

std::uint32_t TSerialTransport::ExchangeUs(std::size_t bytes) const
{
    return static_cast<std::uint32_t>(bytes * 8 * (FLean ? 2 : 3) * FPhaseUs);
}

const TLineCounts& TSerialTransport::LineCost()
{
    if (FLineCost)
        return *FLineCost;
    std::array<std::int64_t, kCostSamples> drive{};
    std::array<std::int64_t, kCostSamples> sense{};
    for (std::int64_t& counts : drive) {
        const std::int64_t start = FClock.Counter();
        FLines.SetSCK(false);
        counts = FClock.Counter() - start;
    }
    for (std::int64_t& counts : sense) {
        const std::int64_t start = FClock.Counter();
        FLines.GetMISO();
        counts = FClock.Counter() - start;
    }
    FLineCost = TLineCounts{MedianOf(drive), MedianOf(sense)};
    return *FLineCost;
}

} // namespace kavro
