#pragma once
// The serial ports present on this computer, each with its adapter's name,
// for the settings window's port list. Windows: the "Ports" device class
// through SetupAPI, named by their friendly names ("USB Serial Port
// (COM5)"). Linux: the links in /dev/serial/by-id, named by the link
// (which the kernel makes from the adapter's maker, product and serial
// number) and the tty it leads to.

#include <string>
#include <vector>

namespace kavro {

struct TSerialPortEntry {
    std::string caption; // what the list shows
    std::string device;  // "COM5" (a port number) or a device path
};

// Where Linux keeps the adapters' stable links.
inline constexpr char kSerialByIdRoot[] = "/dev/serial/by-id";

// The ports present, in the order a user expects (by COM number, or by
// name). byIdRoot: the folder of the links on Linux (tests give their own);
// unused on Windows. Empty when there are none or they cannot be listed.
std::vector<TSerialPortEntry> ListSerialPorts(const std::string& byIdRoot = kSerialByIdRoot);

} // namespace kavro
