#pragma once
// The FTDI adapters KAVRO can drive in synchronous bit-bang mode: which
// chips have it, what the messages call an adapter, which adapter a device
// path names. No USB library is needed here; the device layers
// (link/ftdi_libftdi.h, link/ftdi_d2xx.h) open what these find.

#include <optional>
#include <string>
#include <vector>

#include "link/usb_sysfs.h"

namespace kavro {

inline constexpr char kFtdiVendor[] = "0403";

// Whether the USB device is an FTDI chip with synchronous bit-bang (by its
// product id, and for a product id shared with older chips its revision).
bool HasSyncBitBang(const TUsbDevice& device);

// "FTDI FT232R KV000001 (USB 1/5)": the chip, its serial and where it is.
std::string FtdiAdapterName(const TUsbDevice& device);

// The adapter "ftdi:" + `serial` names among the USB devices found (those
// without synchronous bit-bang are passed over): the only one for an empty
// serial. Raises Exception when there is none, or several for "ftdi:".
TUsbDevice PickFtdiAdapter(const std::string& serial, const std::vector<TUsbDevice>& devices);

// The FTDI adapter behind a tty (/dev/ttyUSBn) as sysfs tells it; nullopt
// when the tty is no FTDI chip with synchronous bit-bang.
std::optional<TUsbDevice> FtdiAdapterBehind(const std::string& devicePath, const std::string& sysfsRoot);

} // namespace kavro
