#include "link/serial_transport.h"

#include <algorithm>
#include <array>

#include "core/clock.h"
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

TSerialTransport::TSerialTransport(TSPort& port, IClock& clock, const TKitWiring& wiring)
    : FLines(port, wiring), FClock(clock)
{
}

void TSerialTransport::Phase()
{
    DelayMicroseconds(FClock, FPhaseUs);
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
        if (FSampleEarly && FLines.GetMISO())
            result |= bit;
        FLines.SetMOSI((out & bit) != 0);
        FMosiLevel = (out & bit) != 0;
        Phase();
        FLines.SetSCK(true);
        Phase();
        FLines.SetSCK(false);
        Phase();
        if (!FSampleEarly && FLines.GetMISO())
            result |= bit;
    }
    return result;
}

// The bit as in ExactByte, without the operations whose effect is not
// needed. Bits not read come back as 1 (an idle line).
std::uint8_t TSerialTransport::LeanByte(std::uint8_t out, bool answer)
{
    std::uint8_t result = answer ? 0x00 : 0xFF;
    for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        if (answer && FSampleEarly && FLines.GetMISO())
            result |= bit;
        const bool level = (out & bit) != 0;
        if (FMosiLevel != level) {
            FLines.SetMOSI(level);
            FMosiLevel = level;
        }
        Phase();
        FLines.SetSCK(true);
        Phase();
        FLines.SetSCK(false);
        Phase();
        if (answer && !FSampleEarly && FLines.GetMISO())
            result |= bit;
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

void TSerialTransport::SetReset(bool rstHigh)
{
    FLines.SetRST(rstHigh);
}

void TSerialTransport::SetClockIdle()
{
    FLines.SetSCK(false);
}

const TLineCounts& TSerialTransport::MeasureLineCost()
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
