/*
 * Turns the kit's line operations into chip levels on the bit-bang stream, and the chip's data
 * level into a CTS bit, both through the wiring table.
 */
#include "link/ftdi_lines.h"

namespace kavro {

TFtdiLines::TFtdiLines(std::unique_ptr<IFtdiDevice> device, IClock& clock, const TKitWiring& wiring)
    : FStream(std::move(device), clock, BitBangPinsFor(wiring)), FWiring(wiring)
{
}

namespace {

// The outputs of the kit and what sets each on the stream (chip levels).
struct TDrivenSignal {
    TSignalWire TKitWiring::*wire;
    void (*set)(TFtdiBitBang& stream, bool high);
};

constexpr TDrivenSignal kDrivenSignals[] = {
    {&TKitWiring::sck, [](TFtdiBitBang& stream, bool high) { stream.SetClock(high); }},
    {&TKitWiring::mosi, [](TFtdiBitBang& stream, bool high) { stream.SetData(high); }},
    {&TKitWiring::rst,
     [](TFtdiBitBang& stream, bool high) {
         // The stream takes whether the chip may run, the opposite of the RST level.
         stream.SetResetLine(!high);
         stream.Flush();
     }},
};

} // namespace

void TFtdiLines::Drive(TPortLine line, bool on)
{
    for (const TDrivenSignal& signal : kDrivenSignals) {
        const TSignalWire& wire = FWiring.*signal.wire;
        // An inverted wire swaps the level: line on then means signal low.
        if (wire.line == line)
            signal.set(FStream, on != wire.inverted);
    }
}

std::uint32_t TFtdiLines::GetModemStatus()
{
    // An inverted wire reads a high data level as CTS off.
    const bool ctsOn = FStream.ReadData() != FWiring.miso.inverted;
    return ctsOn ? kModemStatusCtsOn : 0;
}

} // namespace kavro
