#include "link/ftdi_lines.h"

namespace kavro {

TFtdiLines::TFtdiLines(std::unique_ptr<IFtdiDevice> device, IClock& clock, const TKitWiring& wiring)
    : FStream(std::move(device), clock, BitBangPinsFor(wiring)), FWiring(wiring)
{
}

void TFtdiLines::Drive(TPortLine line, bool on)
{
    const auto level = [&](const TSignalWire& wire) { return on != wire.inverted; };
    if (FWiring.sck.line == line)
        FStream.SetClock(level(FWiring.sck));
    else if (FWiring.mosi.line == line)
        FStream.SetData(level(FWiring.mosi));
    else if (FWiring.rst.line == line) {
        FStream.SetReset(level(FWiring.rst));
        FStream.Flush();
    }
}

std::uint32_t TFtdiLines::GetModemStatus()
{
    const bool ctsOn = FStream.ReadData() != FWiring.miso.inverted;
    return ctsOn ? kModemStatusCtsOn : 0;
}

} // namespace kavro
