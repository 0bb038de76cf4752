#pragma once
// IFtdiDevice: an FTDI adapter opened for synchronous bit-bang, as the
// buffered transport needs it. One backend per host library: libftdi on
// Linux and macOS (link/ftdi_libftdi.cpp), the FTDI driver's ftd2xx.dll on
// Windows (link/ftdi_d2xx.cpp).
//
// In synchronous bit-bang every byte written is put on the output pins at
// one tick of the adapter's sample clock, and for every byte written one
// byte of pin states comes back, sampled just before that byte is applied.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/clock.h"

namespace kavro {

// When a round with the device must be over, on the program's clock.
struct TRoundDeadline {
    IClock& clock;
    std::int64_t at; // counts of the clock
    bool Passed() const { return clock.Counter() > at; }
};

class IFtdiDevice {
public:
    virtual ~IFtdiDevice() = default;

    // Synchronous bit-bang with `outputs` as the driven pins, both FIFOs
    // drained, and the baud generator set for `sampleRate` ticks a second
    // by the fastest reading of the clock's formula (the libraries and
    // chips disagree on it: the stream measures the real clock and calls
    // again with a corrected rate). May be called again while open. Raises
    // Exception on failure.
    virtual void StartBitBang(std::uint8_t outputs, std::uint32_t sampleRate) = 0;
    // Writes every byte of `out` and reads the as many samples into `in`
    // (in.size() == out.size()), draining the read FIFO while writing.
    // Raises Exception when the adapter fails (unplugged, say), and when the
    // round is not over by the deadline (the transfer cancelled): an
    // adapter that wedges while staying on the bus.
    virtual void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in,
                          const TRoundDeadline& deadline) = 0;
    // The UART's RTS, which drives the RTS# pin once bit-bang mode is left
    // (the device's end): asserted (RTS# low) or not. Set before leaving, so
    // that the pin goes straight from its bit-bang level to this one. Best
    // effort: an adapter that is gone is not told.
    virtual void SetUartRts(bool asserted) = 0;
    // The most bytes one Exchange sends in a single round with the device;
    // a longer one is split into rounds of this size.
    virtual std::size_t RoundBytes() const { return 64 * 1024; }
    // What the messages call the adapter.
    virtual std::string Name() const = 0;
};

} // namespace kavro
