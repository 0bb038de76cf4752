#pragma once
// TFtdiLines: an FTDI adapter in synchronous bit-bang mode as the kit's
// serial lines. Each line operation is one round with the adapter (for the
// doctor's line checks and cost measurement); the kit interface sends its
// instructions through the buffered bit-bang stream instead
// (OwnTransport). The kit wiring table tells which line carries which
// chip signal, as on a serial port.

#include <memory>

#include "core/serial_lines.h"
#include "link/ftdi_bitbang.h"

namespace kavro {

class TFtdiLines final : public ISerialLines {
public:
    TFtdiLines(std::unique_ptr<IFtdiDevice> device, IClock& clock, const TKitWiring& wiring = kKitWiring);

    void SetDTR(bool on) override { Drive(TPortLine::Dtr, on); }
    void SetRTS(bool on) override { Drive(TPortLine::Rts, on); }
    void SetBreak(bool on) override { Drive(TPortLine::Break, on); }
    std::uint32_t GetModemStatus() override;
    // A failed round raises Exception (the adapter is gone); a line
    // operation never fails otherwise.
    int LastError() const override { return 0; }
    IIspTransport* OwnTransport() override { return &FStream; }

    TFtdiBitBang& Stream() { return FStream; }

private:
    void Drive(TPortLine line, bool on);

    TFtdiBitBang FStream;
    TKitWiring FWiring;
};

} // namespace kavro
