#include "core/exception.h"
#include "link/ftdi_libftdi.h"
#include "link/serial_port.h"

// A build without libftdi: "ftdi:" says so, a tty is the serial port.

namespace kavro {

namespace {

constexpr char kNoFtdi[] = "Tato sestava KAVRO nepodporuje adaptéry FTDI (byla sestavena bez knihovny libftdi)";

} // namespace

std::unique_ptr<IFtdiDevice> OpenLibFtdiDevice(const TUsbDevice&)
{
    throw Exception(kNoFtdi);
}

TUsbDevice FindFtdiAdapter(const std::string&, const std::string&)
{
    throw Exception(kNoFtdi);
}

bool FtdiSupported()
{
    return false;
}

std::unique_ptr<ISerialLines> OpenFtdiLines(const std::string&, IClock&, const std::string&)
{
    throw Exception(kNoFtdi);
}

std::unique_ptr<ISerialLines> OpenFtdiOrSerialLines(const std::string& path, IClock& clock, const std::string&)
{
    return OpenOsDevice(path, clock);
}

} // namespace kavro
