#include "link/ftdi_bitbang.h"

#include <algorithm>

#include "core/clock.h"
#include "core/exception.h"

namespace kavro {

namespace {

std::uint32_t CeilTicks(std::int64_t numerator, std::int64_t denominator)
{
    return static_cast<std::uint32_t>((numerator + denominator - 1) / denominator);
}

} // namespace

TFtdiBitBang::TFtdiBitBang(std::unique_ptr<IFtdiDevice> device, IClock& clock, const TBitBangPins& pins)
    : FDevice(std::move(device)), FClock(clock), FPins(pins)
{
    constexpr std::uint64_t kTarget = kTargetSampleRate;
    const std::uint64_t slowest = kTarget * 100 / (100 + kRateTolerancePercent);
    const std::uint64_t fastest = kTarget * (100 + kRateTolerancePercent) / 100;
    std::uint64_t ask = kTarget;
    std::uint64_t measured = StartAndMeasure(static_cast<std::uint32_t>(ask));
    for (int retry = 0; retry < kRateRetries && (measured < slowest || measured > fastest); ++retry) {
        // The generator again, from the ratio the clock showed; never more
        // than it can be asked for.
        ask = std::clamp<std::uint64_t>(ask * kTarget / std::max<std::uint64_t>(measured, 1), 1,
                                        std::uint64_t{kTarget} * 256);
        measured = StartAndMeasure(static_cast<std::uint32_t>(ask));
    }
    if (measured > fastest)
        throw Exception("Adaptér " + FDevice->Name() + " vzorkuje piny rychleji (" + std::to_string(measured) +
                        " vzorků za sekundu), než KAVRO dokáže spolehlivě časovat; použijte sériový port");
    FMeasuredRate = static_cast<std::uint32_t>(measured);
    FRate = static_cast<std::uint32_t>(measured * (100 + kRateMarginPercent) / 100 + 1);
    SetBitPhase(0);
    Emit();
    Flush();
}

std::uint32_t TFtdiBitBang::StartAndMeasure(std::uint32_t ask)
{
    FDevice->StartBitBang(FPins.outputs, ask);
    // The probe's time holds a round's fixed cost too: the rate it suggests
    // is a lower bound, so the measurement lasts at least kMeasureBurstUs.
    const std::int64_t probe = TimeBursts(kMeasureProbeSamples);
    const double frequency = static_cast<double>(FClock.Frequency());
    const double lowerBound = probe > 0 ? kMeasureProbeSamples * frequency / static_cast<double>(probe) : 1e9;
    const double wanted = lowerBound * kMeasureBurstUs / 1e6;
    const std::size_t round = std::min(FDevice->RoundBytes(), kMaxRound);
    const std::size_t longSamples =
        std::clamp<std::size_t>(static_cast<std::size_t>(wanted), std::min<std::size_t>(4 * kMeasureProbeSamples, round),
                                round);
    const std::size_t shortSamples = longSamples / 4;
    const std::size_t rounds = std::clamp<std::size_t>(
        static_cast<std::size_t>(wanted / static_cast<double>(longSamples - shortSamples)) + 1, 1, kMeasureMaxRounds);
    const std::int64_t longCounts = TimeBursts(longSamples, rounds);
    const std::int64_t shortCounts = TimeBursts(shortSamples, rounds);
    if (longCounts <= shortCounts)
        throw Exception("Adaptér " + FDevice->Name() + " neodpovídá v režimu bit-bang: jeho takt nelze změřit");
    return static_cast<std::uint32_t>(std::min<double>(
        static_cast<double>(rounds * (longSamples - shortSamples)) * frequency /
            static_cast<double>(longCounts - shortCounts),
        4e9));
}

TRoundDeadline TFtdiBitBang::DeadlineFor(std::size_t bytes) const
{
    const double rate = FMeasuredRate > 0 ? FMeasuredRate / 2.0 : kSlowestUnmeasuredRate;
    const double us = static_cast<double>(bytes) * 1e6 / rate + kRoundSlackUs;
    return {FClock, FClock.Counter() + static_cast<std::int64_t>(us * static_cast<double>(FClock.Frequency()) / 1e6)};
}

std::int64_t TFtdiBitBang::TimeBursts(std::size_t samples, std::size_t rounds)
{
    std::vector<std::uint8_t> out(samples, State());
    std::vector<std::uint8_t> in(samples);
    const std::int64_t start = FClock.Counter();
    for (std::size_t k = 0; k < rounds; ++k)
        FDevice->Exchange(out, in, DeadlineFor(samples));
    return FClock.Counter() - start;
}

TFtdiBitBang::~TFtdiBitBang()
{
    try {
        Flush();
        // Leaving bit-bang hands the pins to the UART: its RTS keeps the
        // RTS# pin where the program left it (on the kit: the processor let
        // run, or held in reset), instead of the UART's own RTS off, which
        // would hold the processor in reset after the program has ended.
        const std::uint8_t rtsPin = 1U << ftdi_pins_detail::PinOf(TPortLine::Rts).bit;
        if ((FPins.outputs & rtsPin) != 0)
            FDevice->SetUartRts((State() & rtsPin) == 0);
    } catch (const std::exception&) {
        // The adapter is gone; there is nobody left to tell.
    }
}

std::uint8_t TFtdiBitBang::State() const
{
    return FPins.Byte(FSck, FMosi, FRst);
}

void TFtdiBitBang::Emit(std::size_t ticks)
{
    FOut.insert(FOut.end(), ticks, State());
}

void TFtdiBitBang::SetBitPhase(std::uint32_t us)
{
    const std::uint32_t delayTicks = CeilTicks(static_cast<std::int64_t>(us) * FRate, 1'000'000);
    const std::uint32_t crystalTicks = CeilTicks(kPeriodsPerPhase * FRate, kSlowestCrystalHz);
    FPhaseTicks = std::max({std::uint32_t{1}, delayTicks, crystalTicks});
    // The falling edge's tick counts towards the low phase; the data line's
    // setup before the rising edge keeps 8 crystal periods.
    FSetupTicks = std::max({std::uint32_t{1}, FPhaseTicks - 1, crystalTicks});
}

std::uint32_t TFtdiBitBang::ExchangeUs(std::size_t bytes) const
{
    const auto ticks = static_cast<std::int64_t>(bytes) * 8 * (FSetupTicks + FPhaseTicks + 1);
    return static_cast<std::uint32_t>(ticks * 1'000'000 / FRate);
}

void TFtdiBitBang::Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, TAnswerBytes answers)
{
    const std::int64_t start = FClock.Counter();
    for (std::size_t k = 0; k < out.size(); ++k) {
        const bool answered = answers.Contains(k) && k < in.size();
        if (k < in.size())
            in[k] = answered ? 0x00 : 0xFF;
        for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
            FMosi = (out[k] & bit) != 0;
            FSck = false;
            Emit(FSetupTicks);
            // The pins just before the rising edge come back with the
            // rising edge's own byte.
            if (answered && FPhase == TSamplePhase::BeforePulse)
                FSlots.push_back({FOut.size(), &in[k], bit});
            FSck = true;
            Emit(FPhaseTicks);
            // The pins just before the falling edge: the clock high.
            if (answered && FPhase == TSamplePhase::DuringPulse)
                FSlots.push_back({FOut.size(), &in[k], bit});
            FSck = false;
            Emit();
            // One tick after the falling edge.
            if (answered && FPhase == TSamplePhase::AfterPulse)
                FSlots.push_back({FOut.size(), &in[k], bit});
        }
        if (FOut.size() >= kMaxRound && FSlots.empty())
            Flush();
    }
    if (!FSlots.empty())
        Flush();
    FLastExchangeCounts = FClock.Counter() - start;
}

void TFtdiBitBang::Pause(std::uint32_t us)
{
    if (us >= kSleepFromUs) {
        Flush();
        FClock.SleepMs(us / 1000);
        us %= 1000;
    }
    Emit(CeilTicks(static_cast<std::int64_t>(us) * FRate, 1'000'000));
    if (FOut.size() >= kMaxRound)
        Flush();
}

void TFtdiBitBang::SetResetLine(bool run)
{
    FRst = !run;
    Emit();
    // The processor let run: whatever was queued reaches it now, not when
    // the next answer is asked for.
    if (run)
        Flush();
}

void TFtdiBitBang::SetClockIdle()
{
    FSck = false;
    Emit();
}

void TFtdiBitBang::SetClock(bool sckHigh)
{
    FSck = sckHigh;
    Emit();
    Flush();
}

void TFtdiBitBang::SetData(bool mosiHigh)
{
    FMosi = mosiHigh;
    Emit();
    Flush();
}

bool TFtdiBitBang::ReadData()
{
    Emit();
    FSlots.push_back({FOut.size(), nullptr, 0});
    Flush();
    return FDataLevel;
}

void TFtdiBitBang::Flush()
{
    if (FOut.empty())
        return;
    // A sample past the last byte needs that byte once more.
    const std::size_t needed = FSlots.empty() ? 0 : FSlots.back().sample + 1;
    if (needed > FOut.size())
        FOut.insert(FOut.end(), needed - FOut.size(), FOut.back());
    FIn.resize(FOut.size());
    try {
        for (std::size_t at = 0; at < FOut.size(); at += kMaxRound) {
            const std::size_t length = std::min(kMaxRound, FOut.size() - at);
            FDevice->Exchange(std::span(FOut).subspan(at, length), std::span(FIn).subspan(at, length),
                              DeadlineFor(length));
        }
    } catch (...) {
        FSlots.clear();
        FOut.clear();
        throw;
    }
    for (const TSampleSlot& slot : FSlots) {
        // at(): a sample the queue did not reach is a fault here, not a read
        // past the round.
        const bool high = FPins.Miso(FIn.at(slot.sample));
        if (slot.target == nullptr)
            FDataLevel = high;
        else if (high)
            *slot.target |= slot.bit;
    }
    FSlots.clear();
    FOut.clear();
}

} // namespace kavro
