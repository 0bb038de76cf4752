#pragma once
// TSerialTransport: the ISP lines on the kit's serial port (TKitLines), one
// port operation at a time, with the bit phases waited out on the clock.
//
// Two bit paths. The exact path sets the data line and reads the data-in
// line for every bit of every byte, answers used or not: the default mode's
// line sequence, which must not change. The lean path (fast mode) sets the
// data line only when the bit to send differs from its level and reads the
// data-in line only for the bytes whose answers are used, for ports where
// every line operation costs a USB transfer, and spends two phases a bit
// instead of three.
//
// The read wait: an adapter that answers the modem status from a cache
// needs time between the edge that shifts the chip's answer and a read of
// it. Only the bits that are read wait it (the phase before the read lasts
// the longer of the bit phase and the read wait); every other phase is the
// bit phase. Zero: reads wait nothing more than the bit phase.

#include <cstdint>
#include <optional>

#include "link/isp_transport.h"
#include "link/kit_wiring.h"

namespace kavro {

class IClock;
class TSPort;

// What one line operation costs, in counts of the clock: setting a line and
// reading the modem status.
struct TLineCounts {
    std::int64_t drive = 0;
    std::int64_t sense = 0;
};

class TSerialTransport final : public IIspTransport {
public:
    TSerialTransport(TSPort& port, IClock& clock, const TKitWiring& wiring = kKitWiring);

    void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, TAnswerBytes answers) override;
    void Pause(std::uint32_t us) override;
    void SetReset(bool rstHigh) override;
    void SetClockIdle() override;
    void SetBitPhase(std::uint32_t us) override { FPhaseUs = us; }
    void SetSampleEarly(bool early) override { FSampleEarly = early; }
    void Flush() override {}

    void SetReadWait(std::uint32_t us) { FReadWaitUs = us; }
    std::uint32_t ReadWait() const { return FReadWaitUs; }
    // The least time from the start of a lean byte to its last rising edge:
    // fifteen phases (the chip takes the byte's last bit on that edge).
    std::uint32_t LeanLeadUs() const { return 15 * FPhaseUs; }

    // The lean bit path instead of the exact one.
    void SetLean(bool lean) { FLean = lean; }
    bool Lean() const { return FLean; }
    // With SCK low and RST not yet raised: times setting SCK to the level it
    // has and reading the modem status, once; later calls give the figures
    // of the first.
    const TLineCounts& MeasureLineCost();
    // What the last exchange on the lean path took, in counts of the clock.
    std::int64_t LastExchangeCounts() const { return FLastExchangeCounts; }
    IClock& Clock() { return FClock; }

private:
    std::uint8_t ExactByte(std::uint8_t out);
    std::uint8_t LeanByte(std::uint8_t out, bool answer);
    void Phase();
    // Before a read of the data-in line: the phase, or the read wait when
    // that is longer.
    void ReadPhase();
    // The exact path's extra wait before a read, beyond the phase it had.
    void ReadWaitBeyondPhase();

    TKitLines FLines;
    IClock& FClock;
    std::uint32_t FPhaseUs = 1000;
    std::uint32_t FReadWaitUs = 0;
    bool FSampleEarly = true;
    bool FLean = false;
    std::optional<bool> FMosiLevel; // the level last set, unknown at first
    std::optional<TLineCounts> FLineCost;
    std::int64_t FLastExchangeCounts = 0;
};

} // namespace kavro
