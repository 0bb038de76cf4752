#include "session/device_table.h"

#include "link/serial_port.h"
#include "sim/sim_kit.h"
#if !defined(_WIN32)
#include "link/ftdi_libftdi.h"
#endif

namespace kavro {

namespace {

std::unique_ptr<ISerialLines> OpenOsDevice(const std::string& path, IClock&)
{
    return OpenOsSerialLines(path);
}

#if !defined(_WIN32)
std::unique_ptr<ISerialLines> OpenFtdi(const std::string& serial, IClock& clock)
{
    return OpenFtdiLines(serial, clock);
}

std::unique_ptr<ISerialLines> OpenFtdiOrSerial(const std::string& path, IClock& clock)
{
    return OpenFtdiOrSerialLines("/dev/" + path, clock);
}
#endif

constexpr TDeviceOpener kOpeners[] = {
    {"sim:", sim::OpenSimulatedKit},
#if !defined(_WIN32)
    {"ftdi:", OpenFtdi},
#endif
    {"", OpenOsDevice},
};

// Fast mode takes an FTDI adapter behind a tty in bit-bang mode.
constexpr TDeviceOpener kFastOpeners[] = {
    {"sim:", sim::OpenSimulatedKit},
#if !defined(_WIN32)
    {"ftdi:", OpenFtdi},
    {"/dev/", OpenFtdiOrSerial},
#endif
    {"", OpenOsDevice},
};

} // namespace

TDeviceOpeners DeviceOpeners()
{
    return kOpeners;
}

TDeviceOpeners FastDeviceOpeners()
{
    return kFastOpeners;
}

} // namespace kavro
