#include "session/device_table.h"

#include "link/serial_port.h"
#include "sim/sim_kit.h"

namespace kavro {

namespace {

std::unique_ptr<ISerialLines> OpenOsDevice(const std::string& path, IClock&)
{
    return OpenOsSerialLines(path);
}

constexpr TDeviceOpener kOpeners[] = {
    {"sim:", sim::OpenSimulatedKit},
    {"", OpenOsDevice},
};

} // namespace

TDeviceOpeners DeviceOpeners()
{
    return kOpeners;
}

} // namespace kavro
