/*
 * Reads the modem status of an opened kit once and turns a port error, or a line failure the port
 * has recorded, into an Exception that names the device.
 */
#include "session/kit_lines.h"

#include "core/exception.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"

namespace kavro {

void RequireKitLines(TLORMAKITInterface& kit)
{
    TSPort& port = kit.Port();
    port.GetModemStatus();
    if (port.LastError() != 0)
        throw Exception("Zařízení " + port.DeviceName() +
                        " nemá modemové signály sériového portu nebo bylo odpojeno");
    if (const auto& failure = port.FirstFailure())
        throw Exception(LineFailureMessage(port.DeviceName(), failure->operation, failure->error));
}

} // namespace kavro
