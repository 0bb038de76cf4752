#pragma once
// The FTDI device layer on Windows: the FTDI driver's ftd2xx.dll, loaded at
// run time (LoadLibraryW, GetProcAddress; no import library). It comes with
// FTDI's standard driver beside the virtual COM port; a device can be taken
// in bit-bang mode while its COM port is closed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/serial_lines.h"
#include "link/ftdi_device.h"

namespace kavro {

class IClock;

// The adapter "ftdi:" + serial names (the only one for an empty serial);
// raises Exception when ftd2xx.dll is missing or the adapter cannot be
// opened.
std::unique_ptr<IFtdiDevice> OpenD2xxDevice(const std::string& serial);

// The FTDI adapter whose virtual COM port is COM<comNumber>; nullptr when
// there is none. Sets `note` to the one-line reason when one may be there
// but cannot be used (the DLL is missing, a device is held elsewhere).
std::unique_ptr<IFtdiDevice> OpenD2xxDeviceOnCom(std::int32_t comNumber, std::string& note);

// The device-opener rows: "ftdi:" + serial, and \\.\COM<n> that opens the
// FTDI adapter of that COM port in bit-bang mode when there is one, else
// the serial port (with the note on the standard error).
std::unique_ptr<ISerialLines> OpenD2xxLines(const std::string& serial, IClock& clock);
std::unique_ptr<ISerialLines> OpenD2xxOrSerialLines(const std::string& comNumber, IClock& clock);

} // namespace kavro
