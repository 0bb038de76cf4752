#pragma once
// The serial ports present on this computer, each with its driver and, where
// the system tells, its adapter: for the settings window's port list and
// `kavro-cli ports`.
// Linux: every tty of /sys/class/tty with a device behind it (ttyS* whose
// UART answers, ttyUSB*, ttyACM*, ...), its driver from sysfs and the USB
// adapter's product name; a tty that a /dev/serial/by-id link leads to is
// given by that link, which stays when the adapter moves to another socket.
// Windows: the "Ports" device class through SetupAPI, named by their
// friendly names ("USB Serial Port (COM5)"), the driver by its service.

#include <string>
#include <vector>

namespace kavro {

struct TSerialPortEntry {
    std::string caption; // what the list shows
    std::string device;  // "COM5" (a port number) or a device path
    std::string driver = {};  // "ftdi_sio", "serial8250", "FTSER2K"; empty when not known
    std::string adapter = {}; // the adapter's name ("FT232R USB UART"); empty when not known
    // An FTDI chip with synchronous bit-bang: fast mode can drive it directly.
    bool ftdiBitBang = false;
};

// Where the lists are read (tests give their own trees); unused on Windows.
struct TSerialPortRoots {
    std::string sysfs = "/sys";
    std::string byId = "/dev/serial/by-id";
};

// The ports present, in the order a user expects (by COM number, or by
// name, ttyS0 before ttyS10). Empty when there are none or they cannot be
// listed.
std::vector<TSerialPortEntry> ListSerialPorts(const TSerialPortRoots& roots = {});

} // namespace kavro
