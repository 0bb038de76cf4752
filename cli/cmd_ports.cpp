// ports: the serial ports present, each with its driver, its adapter and
// whether fast mode can drive it as an FTDI chip in synchronous bit-bang.
#include <string>

#include "cli/cli_commands.h"
#include "link/serial_ports.h"
#if !defined(_WIN32)
#include "link/ftdi_libftdi.h"
#endif

namespace kavro {

namespace {

std::string BitBangText(const TSerialPortEntry& port)
{
    if (!port.ftdiBitBang)
        return "ne";
#if !defined(_WIN32)
    if (!FtdiSupported())
        return "ne (tato sestava je bez knihovny libftdi)";
#endif
    return "ano";
}

} // namespace

int CommandPorts(TCliContext& context)
{
    TSerialPortRoots roots;
    roots.sysfs = context.env.sysfsRoot;
    roots.byId = context.env.serialByIdRoot;
    const std::vector<TSerialPortEntry> ports = ListSerialPorts(roots);
    if (ports.empty())
        PrintLine(context, "Žádný sériový port nenalezen");
    for (const TSerialPortEntry& port : ports)
        PrintLine(context, port.device + ": ovladač " + (port.driver.empty() ? "neznámý" : port.driver) +
                               ", adaptér " + (port.adapter.empty() ? "neznámý" : port.adapter) +
                               ", FTDI bit-bang " + BitBangText(port));
    return kExitOk;
}

} // namespace kavro
