#include "session/device_table.h"

#include "link/port_error.h"
#include "link/serial_port.h"
#include "sim/sim_kit.h"
#if defined(_WIN32)
#include "link/ftdi_d2xx.h"
#else
#include "link/ftdi_libftdi.h"
#endif

namespace kavro {

namespace {

#if defined(_WIN32)
constexpr auto OpenFtdi = OpenD2xxLines;
// The COM port's own FTDI adapter (the text after the prefix is its number).
constexpr auto OpenFtdiOrSerial = OpenD2xxOrSerialLines;
constexpr char kTtyPrefix[] = "\\\\.\\COM";
#else
std::unique_ptr<ISerialLines> OpenFtdi(const std::string& serial, IClock& clock)
{
    return OpenFtdiLines(serial, clock);
}

std::unique_ptr<ISerialLines> OpenFtdiOrSerial(const std::string& path, IClock& clock)
{
    return OpenFtdiOrSerialLines("/dev/" + path, clock);
}
constexpr char kTtyPrefix[] = "/dev/";
#endif

// A simulated kit that cannot be opened says why, as the OS ports do.
std::unique_ptr<ISerialLines> OpenSimulated(const std::string& text, IClock& clock)
{
    std::string refusal;
    auto lines = sim::OpenSimulatedKit(text, clock, &refusal);
    if (!lines)
        throw TPortOpenError(refusal);
    return lines;
}

constexpr TDeviceOpener kOpeners[] = {
    {"sim:", OpenSimulated},
    {"ftdi:", OpenFtdi},
    {"", OpenOsDevice},
};

// Fast mode takes the FTDI adapter behind a tty or COM port in bit-bang
// mode.
constexpr TDeviceOpener kFastOpeners[] = {
    {"sim:", OpenSimulated},
    {"ftdi:", OpenFtdi},
    {kTtyPrefix, OpenFtdiOrSerial},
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
