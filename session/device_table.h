#pragma once
// Every kind of device path the programs open: "sim:CHIP[,options]" is the
// simulated kit, "ftdi:" or "ftdi:SERIAL" an FTDI adapter in synchronous
// bit-bang mode (libftdi on Linux and macOS, ftd2xx.dll on Windows),
// anything else the OS serial port.

#include "link/device_openers.h"

namespace kavro {

TDeviceOpeners DeviceOpeners();
// The same in fast mode: the FTDI adapter behind a tty (/dev/ttyUSBn) or a
// COM port is opened in synchronous bit-bang mode, or the serial port when
// it cannot be.
TDeviceOpeners FastDeviceOpeners();

} // namespace kavro
