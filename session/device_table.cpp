#include "session/device_table.h"

#include "link/serial_port.h"
#include "sim/sim_kit.h"

namespace kavro {

namespace {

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
