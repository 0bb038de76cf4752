#pragma once
// IIspTransport: how the ISP bus reaches the chip's four lines (SCK, MOSI,
// MISO, RST). The bus speaks in whole instructions; a transport clocks them
// out bit by bit, MSB first, in the bit phase and sampling phase it was
// given. The serial kit's transport drives the port's control lines one
// operation at a time; a buffered one may queue the work and hand it over
// in Flush(). Its timing (link/isp_timing.h) is what the flash strategies
// pace by.

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/chip_table.h"
#include "link/isp_timing.h"

namespace kavro {

class TInterruptFlag;

// The bytes of an exchange whose answers are used: [first, first + count).
// A transport may leave the others unread (they come back as 0xFF, an idle
// data line) or read them anyway.
struct TAnswerBytes {
    std::size_t first = 0;
    std::size_t count = 0;

    static constexpr TAnswerBytes None() { return {}; }
    static constexpr TAnswerBytes All(std::size_t length) { return {0, length}; }
    static constexpr TAnswerBytes Only(std::size_t index) { return {index, 1}; }
    constexpr bool Contains(std::size_t k) const { return k >= first && k - first < count; }
};

class IIspTransport : public IIspTiming {
public:

    // Clocks every byte of `out` MSB first and puts what the chip answered
    // during byte k into in[k] for every k of `answers` (in.size() ==
    // out.size()). Per bit: data set up with the clock low, clock high,
    // clock low, each for one bit phase (a lean path may spend two: the
    // serial transport's does); the sampling phase reads the data line
    // before the clock's rising edge, after its falling edge, or while the
    // clock is high (see TSamplePhase).
    virtual void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in,
                          TAnswerBytes answers) = 0;
    // A wait between instructions or bytes. Whole milliseconds are a sleep
    // on the serial path; a buffered path may fill the time with idle
    // samples.
    virtual void Pause(std::uint32_t us) = 0;
    // The chip's RST line: run true lets the processor run (RST low), false
    // holds it in reset (programming mode).
    virtual void SetResetLine(bool run) = 0;
    // SCK low, its idle level between instructions.
    virtual void SetClockIdle() = 0;
    // Bit phase in microseconds and the sampling phase of the data line.
    virtual void SetBitPhase(std::uint32_t us) = 0;
    virtual void SetSamplePhase(TSamplePhase phase) = 0;
    // The lean bit path (fast mode): only the line operations whose effect
    // is needed. A transport with one path ignores it.
    virtual void SetLean(bool /*lean*/) {}
    // The wait before each read of the data-in line, for an adapter that
    // answers the modem status from a cache (the phase before a read lasts
    // the longer of it and the bit phase). A transport that samples the
    // line itself has none and ignores it.
    virtual void SetReadWait(std::uint32_t /*us*/) {}
    virtual std::uint32_t ReadWait() const { return 0; }
    // The flag a long wait of the transport's own (a slow bit phase) checks
    // at least every 100 ms, raising TInterrupted in the middle of an
    // instruction; nullptr: never. A transport whose waits are short
    // ignores it.
    virtual void SetInterruptFlag(const TInterruptFlag* /*flag*/) {}
    // Hands queued work to the device; a transport that acts at once does
    // nothing. The kit interface flushes when each of its operations is
    // over; a transport that needs answers (Exchange) or a host wait first
    // flushes by itself.
    virtual void Flush() = 0;
};

} // namespace kavro
