#pragma once
// The kit's wiring, in one place: which port line carries each ISP signal,
// and the kit's RS-232 drivers, which invert every one of them.
//
//   SCK   P1.7  TXD break state   break on = SCK low (idle)
//   MOSI  P1.5  DTR               DTR on = MOSI 0
//   MISO  P1.6  CTS               CTS on = MISO 0
//   RST   RST   RTS               RTS on = RST low (the processor runs)
//
// TKitLines speaks in chip levels (true = high) and makes exactly one port
// operation per call.

#include "link/serial_port.h"

namespace kavro {

enum class TPortLine : unsigned char { Break, Dtr, Rts, Cts };

struct TSignalWire {
    TPortLine line;
    bool inverted; // the signal is high while the port line is off
};

struct TKitWiring {
    TSignalWire sck;
    TSignalWire mosi;
    TSignalWire miso;
    TSignalWire rst;
};

inline constexpr TKitWiring kKitWiring{
    {TPortLine::Break, true},
    {TPortLine::Dtr, true},
    {TPortLine::Cts, true},
    {TPortLine::Rts, true},
};

class TKitLines {
public:
    TKitLines() = default;
    explicit TKitLines(TSPort& port, const TKitWiring& wiring = kKitWiring) : FPort(&port), FWiring(wiring) {}

    void SetSCK(bool high) { Drive(FWiring.sck, high); }
    void SetMOSI(bool high) { Drive(FWiring.mosi, high); }
    void SetRST(bool high) { Drive(FWiring.rst, high); }
    bool GetMISO() { return Sense(FWiring.miso); }

private:
    void Drive(const TSignalWire& wire, bool high)
    {
        const bool on = high != wire.inverted;
        switch (wire.line) {
        case TPortLine::Break: FPort->SetBreak(on); break;
        case TPortLine::Dtr: FPort->SetDTR(on); break;
        case TPortLine::Rts: FPort->SetRTS(on); break;
        case TPortLine::Cts: break; // an input
        }
    }
    bool Sense(const TSignalWire& wire)
    {
        // CTS is the only input line of the kit.
        return FPort->GetCTS() != wire.inverted;
    }

    TSPort* FPort = nullptr;
    TKitWiring FWiring = kKitWiring;
};

} // namespace kavro
