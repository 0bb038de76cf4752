#pragma once
// The FTDI device layer on libftdi (Linux and macOS), built when libftdi is
// there (the CMake option KAVRO_FTDI). The programs link libftdi1 itself;
// the tests link a stand-in with the same functions. A build without it
// has the same functions, which say that this build has no FTDI support.
//
// An adapter is found through sysfs: behind a configured /dev/ttyUSBn (its
// bus number, device address and interface), or among the USB devices of
// vendor 0403 by its serial number ("ftdi:SERIAL", or "ftdi:" when exactly
// one is plugged in). Opening it detaches the kernel's serial driver (the
// tty disappears meanwhile); closing it leaves the bit-bang mode and
// attaches the driver again, so the tty comes back.

#include <memory>
#include <string>

#include "core/serial_lines.h"
#include "link/ftdi_device.h"
#include "link/ftdi_adapters.h"

namespace kavro {

// Opens the adapter; raises Exception with a Czech message when it cannot
// (no permission on /dev/bus/usb/BBB/DDD, held by another program, gone).
std::unique_ptr<IFtdiDevice> OpenLibFtdiDevice(const TUsbDevice& adapter);

// The adapter "ftdi:" + `serial` names (PickFtdiAdapter) among those
// sysfs lists.
TUsbDevice FindFtdiAdapter(const std::string& serial, const std::string& sysfsRoot);

// Whether this build drives FTDI adapters.
bool FtdiSupported();

class IClock;

// The device-opener rows: "ftdi:" + serial (the text after the prefix), and
// a tty path that opens the FTDI adapter behind it in bit-bang mode when
// there is one, else the serial port (also when the adapter cannot be
// taken: a one-line note on the standard error says why).
std::unique_ptr<ISerialLines> OpenFtdiLines(const std::string& serial, IClock& clock,
                                            const std::string& sysfsRoot = "/sys");
std::unique_ptr<ISerialLines> OpenFtdiOrSerialLines(const std::string& path, IClock& clock,
                                                    const std::string& sysfsRoot = "/sys");

} // namespace kavro
