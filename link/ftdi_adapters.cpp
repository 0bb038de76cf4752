/*
 * Decides whether a USB device is an FTDI chip that can do synchronous bit-bang, and picks or
 * names such adapters. One table lookup answers the question for the yes/no test, the adapter's
 * name, the choice by serial number and the lookup behind a tty, so they agree on what counts as
 * usable. The functions work on the device records they are given and keep no state between calls.
 */
#include "link/ftdi_adapters.h"

#include <string_view>

#include "core/exception.h"

namespace kavro {

namespace {

// The FTDI chips with synchronous bit-bang, by USB product id; a product
// id shared with older chips also needs their revision (bcdDevice).
struct TBitBangChip {
    std::string_view product;
    int minRelease;
    const char* name;
};

constexpr TBitBangChip kBitBangChips[] = {
    {"6001", 0x0600, "FT232R"},
    {"6010", 0x0500, "FT2232"},
    {"6011", 0, "FT4232H"},
    {"6014", 0, "FT232H"},
    {"6015", 0, "FT-X"},
};

const TBitBangChip* BitBangChipOf(const TUsbDevice& device)
{
    if (device.vendor != kFtdiVendor)
        return nullptr;
    // Product 6001 at release 0x0400 is below 0x0600 and gets no match, while 0x0600 matches. A
    // release of 0 skips the revision test, so the product id alone decides.
    for (const TBitBangChip& chip : kBitBangChips)
        if (chip.product == device.product && (device.release == 0 || device.release >= chip.minRelease))
            return &chip;
    return nullptr;
}

} // namespace

std::string FtdiAdapterName(const TUsbDevice& device)
{
    const TBitBangChip* chip = BitBangChipOf(device);
    // A device outside the table is named by its product id instead of a chip name.
    std::string name = std::string("FTDI ") + (chip != nullptr ? chip->name : device.product);
    if (!device.serial.empty())
        name += " " + device.serial;
    return name + " (USB " + std::to_string(device.bus) + "/" + std::to_string(device.address) + ")";
}

bool HasSyncBitBang(const TUsbDevice& device)
{
    return BitBangChipOf(device) != nullptr;
}

TUsbDevice PickFtdiAdapter(const std::string& serial, const std::vector<TUsbDevice>& devices)
{
    // Matches are collected before deciding, so two adapters sharing one serial number are refused
    // as ambiguous, not settled by list order.
    std::vector<TUsbDevice> adapters;
    for (const TUsbDevice& device : devices)
        if (BitBangChipOf(device) != nullptr && (serial.empty() || device.serial == serial))
            adapters.push_back(device);
    if (adapters.size() == 1)
        return adapters.front();
    if (adapters.empty())
        throw Exception(serial.empty() ? std::string("Žádný adaptér FTDI s režimem bit-bang není připojen")
                                       : "Adaptér FTDI se sériovým číslem " + serial + " není připojen");
    std::string names;
    for (const TUsbDevice& device : adapters)
        names += (names.empty() ? "" : ", ") + (device.serial.empty() ? "?" : device.serial);
    throw Exception("Připojeno je více adaptérů FTDI (" + names + "): uveďte ftdi:SÉRIOVÉ_ČÍSLO");
}

std::optional<TUsbDevice> FtdiAdapterBehind(const std::string& devicePath, const std::string& sysfsRoot)
{
    const auto tty = TtyDeviceOf(devicePath, sysfsRoot);
    if (!tty || !tty->usb || BitBangChipOf(*tty->usb) == nullptr)
        return std::nullopt;
    return tty->usb;
}

} // namespace kavro
