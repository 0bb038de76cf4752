#pragma once
// IIspTiming: what the flash strategies need to know of a transport to pace
// the chip's write cycles, without knowing which transport it is: what an
// exchange costs, what one line operation costs, and whether the transport
// paces its waits itself.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavro {

// What one line operation costs, in counts of the clock: setting a line and
// reading the data-in line.
struct TLineCounts {
    std::int64_t drive = 0;
    std::int64_t sense = 0;
};

class IIspTiming {
public:
    virtual ~IIspTiming() = default;

    // True when a wait is idle samples in the transport's own stream, handed
    // to the device with the instructions around it, so that every answer
    // the host waits for costs a round with the device (a buffered
    // bit-bang adapter): the strategies then pace by the clocked time and
    // never poll. False: each line operation acts at once and a wait is the
    // host's.
    virtual bool PacesWaits() const = 0;
    // Microseconds the lines take at the least to clock `bytes` bytes at the
    // current bit phase and bit path.
    virtual std::uint32_t ExchangeUs(std::size_t bytes) const = 0;
    // What one line operation costs; measured once, with SCK low and RST not
    // yet raised, when first asked, the same figures after. A transport that
    // sends no single line operations answers zeros.
    virtual const TLineCounts& LineCost() = 0;
    // What the last exchange took on the host, in counts of the clock.
    virtual std::int64_t LastExchangeCounts() const = 0;
    // The samples a second of a transport that clocks a stream of its own,
    // as measured when it started; 0 for one whose bits are host waits.
    virtual std::uint32_t SampleRate() const { return 0; }
    // The bit phase the transport runs at when no delay was set at all;
    // nullopt: the settings' default applies.
    virtual std::optional<std::uint32_t> UnsetBitPhaseUs() const { return std::nullopt; }
};

} // namespace kavro
