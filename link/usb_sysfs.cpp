/*
 * Turns one-line sysfs attribute files under a given root into driver and USB device records.
 * TtyDeviceOf climbs from a tty's device directory through its parents, while UsbDevicesOf scans
 * the flat bus list; both let UsbDeviceIn decide whether a directory is a USB device. A missing
 * attribute becomes an empty string or 0, except idVendor and idProduct, without which there is no
 * device.
 */
#include "link/usb_sysfs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kavro {

namespace {

namespace fs = std::filesystem;

// An empty file gives nullopt like a missing one; the newline is dropped, so values compare
// directly.
std::optional<std::string> FirstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return std::nullopt;
    return line;
}

// Absent, non-numeric or overflowing text gives 0. Base 16 reads "0600" as 1536.
int NumberIn(const fs::path& path, int base)
{
    const auto text = FirstLine(path);
    if (!text)
        return 0;
    try {
        return std::stoi(*text, nullptr, base);
    } catch (const std::exception&) {
        return 0;
    }
}

// The USB device in `dir`, when it is one.
std::optional<TUsbDevice> UsbDeviceIn(const fs::path& dir)
{
    const auto vendor = FirstLine(dir / "idVendor");
    const auto product = FirstLine(dir / "idProduct");
    if (!vendor || !product)
        return std::nullopt;
    TUsbDevice device;
    device.vendor = *vendor;
    device.product = *product;
    device.productName = FirstLine(dir / "product").value_or("");
    device.serial = FirstLine(dir / "serial").value_or("");
    device.bus = NumberIn(dir / "busnum", 10);
    device.address = NumberIn(dir / "devnum", 10);
    device.release = NumberIn(dir / "bcdDevice", 16);
    return device;
}

} // namespace

std::optional<TTtyDevice> TtyDeviceOf(const std::string& devicePath, const std::string& sysfsRoot)
{
    constexpr std::string_view kDev = "/dev/";
    if (devicePath.compare(0, kDev.size(), kDev) != 0)
        return std::nullopt;
    const std::string name = fs::path(devicePath).filename().string();
    const fs::path device = fs::path(sysfsRoot) / "class" / "tty" / name / "device";
    std::error_code error;
    // The link's target is read, not resolved: only its last names matter, as in
    // ".../drivers/ftdi_sio".
    fs::path driverLink = fs::read_symlink(device / "driver", error);
    if (error)
        return std::nullopt;
    // Newer kernels put a port device of the serial core ("serial-base",
    // driver "port", its controller "ctrl") between the tty and the UART's
    // device: the driver a user knows is above them.
    fs::path owner = fs::canonical(device, error);
    // A level without a driver link keeps the old driverLink, so the climb goes on, three levels
    // at most.
    for (int level = 0; !error && level < 3 && driverLink.parent_path().filename() == "drivers" &&
                        driverLink.parent_path().parent_path().filename() == "serial-base";
         ++level) {
        owner = owner.parent_path();
        std::error_code above;
        const fs::path link = fs::read_symlink(owner / "driver", above);
        if (!above)
            driverLink = link;
    }
    error.clear();
    TTtyDevice tty;
    tty.driver = driverLink.filename().string();
    std::optional<int> interfaceNumber;
    // Resolved first, so that parent_path climbs the real device tree instead of class/tty.
    fs::path dir = fs::canonical(device, error);
    for (int level = 0; !error && level < 4 && !dir.empty(); ++level, dir = dir.parent_path()) {
        // The interface directory lies below the device's, so its number is met first and kept
        // until the device is found.
        if (!interfaceNumber && fs::exists(dir / "bInterfaceNumber", error))
            interfaceNumber = NumberIn(dir / "bInterfaceNumber", 16);
        tty.usb = UsbDeviceIn(dir);
        if (tty.usb) {
            tty.usb->interfaceNumber = interfaceNumber.value_or(0);
            break;
        }
    }
    return tty;
}

std::vector<TUsbDevice> UsbDevicesOf(const std::string& vendor, const std::string& sysfsRoot)
{
    std::vector<std::pair<std::string, TUsbDevice>> found;
    std::error_code error;
    // A directory that cannot be opened yields an empty list. Interface entries such as "1-2:1.0"
    // have no idVendor and drop out.
    for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot) / "bus" / "usb" / "devices", error)) {
        auto device = UsbDeviceIn(entry.path());
        if (device && device->vendor == vendor)
            found.emplace_back(entry.path().filename().string(), *device);
    }
    // Directory order is unspecified; names sort as text, "1-10" before "1-2".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TUsbDevice> devices;
    for (auto& [name, device] : found)
        devices.push_back(std::move(device));
    return devices;
}

std::string UsbDeviceNode(const TUsbDevice& device)
{
    char node[32];
    // Bus 1, address 12 gives /dev/bus/usb/001/012.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", device.bus, device.address);
    return node;
}

} // namespace kavro
