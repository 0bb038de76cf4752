#pragma once
// The FTDI chips' UART pins as an 8-bit port (synchronous bit-bang mode),
// and the kit's signals on them.
//
// In bit-bang mode bit n of the port byte is pin Dn, and the pins are those
// of the UART: D0 TXD, D1 RXD, D2 RTS#, D3 CTS#, D4 DTR#, D5 DSR#, D6 DCD#,
// D7 RI#. In UART mode TXD idles high and is low during break, and the
// handshake pins are low while their line is on. The adapter's RS-232
// transceiver and the kit's drivers sit behind the pins exactly as in UART
// mode, so the kit wiring table (link/kit_wiring.h) together with these pin
// meanings decides which bit carries which chip signal at which level.

#include <array>
#include <cstdint>

#include "link/kit_wiring.h"

namespace kavro {

// One UART pin of the port byte and what its level means for its line.
struct TFtdiUartPin {
    TPortLine line;
    std::uint8_t bit;  // Dn: bit n of the port byte
    bool lowWhenOn;    // the pin is low while the line is on (break, asserted)
    bool output;       // driven by the adapter (TXD, RTS#, DTR#)
};

inline constexpr std::array<TFtdiUartPin, 4> kFtdiUartPins{{
    {TPortLine::Break, 0, true, true}, // TXD: low during break
    {TPortLine::Rts, 2, true, true},   // RTS#
    {TPortLine::Cts, 3, true, false},  // CTS#
    {TPortLine::Dtr, 4, true, true},   // DTR#
}};

// A chip signal on the port byte: its bit and whether the pin is high while
// the signal is high.
struct TBitBangPin {
    std::uint8_t mask = 0;
    bool highWhenHigh = true;

    constexpr std::uint8_t Level(bool high) const { return high == highWhenHigh ? mask : std::uint8_t{0}; }
    constexpr bool Read(std::uint8_t sample) const { return ((sample & mask) != 0) == highWhenHigh; }
};

struct TBitBangPins {
    TBitBangPin sck;
    TBitBangPin mosi;
    TBitBangPin rst;
    TBitBangPin miso;
    std::uint8_t outputs = 0; // the direction mask for the bit-bang mode: SCK, MOSI, RST

    // The port byte that puts the three outputs at these chip levels.
    constexpr std::uint8_t Byte(bool sckHigh, bool mosiHigh, bool rstHigh) const
    {
        return static_cast<std::uint8_t>(sck.Level(sckHigh) | mosi.Level(mosiHigh) | rst.Level(rstHigh));
    }
    constexpr bool Miso(std::uint8_t sample) const { return miso.Read(sample); }
};

namespace ftdi_pins_detail {

constexpr TFtdiUartPin PinOf(TPortLine line)
{
    for (const TFtdiUartPin& pin : kFtdiUartPins)
        if (pin.line == line)
            return pin;
    return {};
}

// Signal high -> line on unless the wire inverts; line on -> pin low when
// the pin's meaning says so.
constexpr TBitBangPin PinFor(const TSignalWire& wire)
{
    const TFtdiUartPin pin = PinOf(wire.line);
    const bool onWhenHigh = !wire.inverted;
    return {static_cast<std::uint8_t>(1U << pin.bit), onWhenHigh != pin.lowWhenOn};
}

} // namespace ftdi_pins_detail

constexpr TBitBangPins BitBangPinsFor(const TKitWiring& wiring)
{
    TBitBangPins pins;
    pins.sck = ftdi_pins_detail::PinFor(wiring.sck);
    pins.mosi = ftdi_pins_detail::PinFor(wiring.mosi);
    pins.rst = ftdi_pins_detail::PinFor(wiring.rst);
    pins.miso = ftdi_pins_detail::PinFor(wiring.miso);
    pins.outputs = static_cast<std::uint8_t>(pins.sck.mask | pins.mosi.mask | pins.rst.mask);
    return pins;
}

inline constexpr TBitBangPins kBitBangPins = BitBangPinsFor(kKitWiring);

} // namespace kavro
