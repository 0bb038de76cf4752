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
// it. A read of the data-in line comes no sooner than the read wait after
// the end of the line operation that shifted the bit (the falling edge on
// the AT89S5x, the rising one on the AT89S8253, or a change of RST); what
// the lines did meanwhile (phases, the other clock edge, a data change)
// counts towards it, so only what is left of it is waited. Only the bits
// that are read wait; every other phase is the bit phase. Zero: reads wait
// nothing more than the bit phase.

#include <cstdint>
#include <memory>
#include <optional>

#include "link/isp_transport.h"
#include "link/kit_wiring.h"

namespace kavro {

class IClock;
class TSPort;

class TSerialTransport final : public IIspTransport {
public:
    TSerialTransport(TSPort& port, IClock& clock, const TKitWiring& wiring = kKitWiring);

    void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in, TAnswerBytes answers) override;
    void Pause(std::uint32_t us) override;
    void SetResetLine(bool run) override;
    void SetClockIdle() override;
    void SetBitPhase(std::uint32_t us) override { FPhaseUs = us; }
    void SetSamplePhase(TSamplePhase phase) override { FPhase = phase; }
    void SetInterruptFlag(const TInterruptFlag* flag) override { FInterrupt = flag; }
    void Flush() override {}
    void SetLean(bool lean) override { FLean = lean; }
    void SetReadWait(std::uint32_t us) override { FReadWaitUs = us; }
    std::uint32_t ReadWait() const override { return FReadWaitUs; }

    // Every wait is the host's, each line operation acts at once.
    bool PacesWaits() const override { return false; }
    // Two phases a bit on the lean path, three on the exact one (read waits
    // not counted).
    std::uint32_t ExchangeUs(std::size_t bytes) const override;
    // Times setting SCK to the level it has and reading the modem status.
    const TLineCounts& LineCost() override;
    // On the lean path.
    std::int64_t LastExchangeCounts() const override { return FLastExchangeCounts; }

private:
    std::uint8_t ExactByte(std::uint8_t out);
    std::uint8_t LeanByte(std::uint8_t out, bool answer);
    void Phase();
    // SCK to a level; notes when the edge shifted the chip's answer.
    void SetSck(bool high);
    // Notes the end of an operation after which the data-in line may change.
    void Shifted();
    // Before a read of the data-in line: what is left of the read wait since
    // the last shift.
    void AwaitReadWait();

    TKitLines FLines;
    IClock& FClock;
    std::uint32_t FPhaseUs = 1000;
    std::uint32_t FReadWaitUs = 0;
    const TInterruptFlag* FInterrupt = nullptr;
    TSamplePhase FPhase = TSamplePhase::BeforePulse;
    bool FLean = false;
    std::optional<bool> FMosiLevel; // the level last set, unknown at first
    std::optional<TLineCounts> FLineCost;
    std::int64_t FShiftedAt = 0; // counter when the data-in line last may have changed (read wait set)
    std::int64_t FLastExchangeCounts = 0;
};

// The transport of plain serial lines (a serial port, the simulated kit).
std::unique_ptr<IIspTransport> LineByLineTransport(TSPort& port, IClock& clock);

} // namespace kavro
