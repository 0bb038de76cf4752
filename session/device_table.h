#pragma once
// Every kind of device path the programs open: "sim:CHIP[,options]" is the
// simulated kit, anything else the OS serial port.

#include "link/device_openers.h"

namespace kavro {

TDeviceOpeners DeviceOpeners();

} // namespace kavro
