#pragma once
// Linux: what sysfs tells about a serial device and the USB devices behind
// it. /sys/class/tty/<name>/device is the port's device; its driver link
// names the driver, and the USB device (idVendor, idProduct, busnum, devnum,
// serial) is that device or one of its parents, the interface (with
// bInterfaceNumber) in between. Used by the doctor and by the FTDI device
// layer, which opens the adapter by its bus number and device address.

#include <optional>
#include <string>
#include <vector>

namespace kavro {

struct TUsbDevice {
    std::string vendor;      // idVendor, four hexadecimal digits
    std::string product;     // idProduct
    std::string productName; // the product string; empty when there is none
    std::string serial;      // empty when there is none
    int bus = 0;             // busnum; 0 when not known
    int address = 0;         // devnum; 0 when not known
    int release = 0;         // bcdDevice (the chip's revision); 0 when not known
    int interfaceNumber = 0; // of the tty's interface
};

struct TTtyDevice {
    std::string driver;
    std::optional<TUsbDevice> usb; // nullopt: no USB device behind it
};

// The tty's driver and its USB device; nullopt when the path does not lead
// into /dev or sysfs names no driver for it.
std::optional<TTtyDevice> TtyDeviceOf(const std::string& devicePath, const std::string& sysfsRoot);

// Every USB device of a vendor (/sys/bus/usb/devices), in name order.
std::vector<TUsbDevice> UsbDevicesOf(const std::string& vendor, const std::string& sysfsRoot);

// /dev/bus/usb/BBB/DDD of a device.
std::string UsbDeviceNode(const TUsbDevice& device);

} // namespace kavro
