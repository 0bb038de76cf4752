// The ports present on Windows: the devices of the "Ports" class that have
// a COM name, through SetupAPI, each with its friendly name, its driver's
// service and, from its hardware ids, whether it is an FTDI chip with
// synchronous bit-bang.

#include "link/serial_ports.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "link/ftdi_adapters.h"
#include "link/usb_sysfs.h"

namespace kavro {

namespace {

// GUID_DEVCLASS_PORTS: serial and parallel ports.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The device's "PortName" ("COM5", "LPT1"); empty when it has none.
std::wstring PortName(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof name[0];
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return name;
}

// A text property of the device (REG_SZ, or the REG_MULTI_SZ strings one
// after the other, each ended by a NUL).
std::wstring DeviceText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - 2 * sizeof text[0], nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    std::size_t length = 0;
    while (length + 1 < std::size(text) && (text[length] != L'\0' || (type == REG_MULTI_SZ && text[length + 1] != L'\0')))
        ++length;
    return std::wstring(text, length);
}

// The four hexadecimal digits after key ("VID_") in the hardware ids, lower
// case as sysfs writes them; empty when there are none.
std::string IdAfter(const std::wstring& ids, const wchar_t* key)
{
    const std::size_t at = ids.find(key);
    if (at == std::wstring::npos || at + 4 + 4 > ids.size())
        return {};
    std::string id;
    for (std::size_t i = at + 4; i < at + 8; ++i) {
        if (!std::iswxdigit(ids[i]))
            return {};
        id += static_cast<char>(std::towlower(ids[i]));
    }
    return id;
}

// An FTDI chip with synchronous bit-bang, by its vendor, product and (when
// the ids carry it) revision.
bool IsFtdiBitBang(const std::wstring& ids)
{
    TUsbDevice usb;
    usb.vendor = IdAfter(ids, L"VID_");
    usb.product = IdAfter(ids, L"PID_");
    const std::string revision = IdAfter(ids, L"REV_");
    usb.release = revision.empty() ? 0 : std::stoi(revision, nullptr, 16);
    return usb.vendor == kFtdiVendor && HasSyncBitBang(usb);
}

std::string Utf8(const std::wstring& text)
{
    std::string utf8(static_cast<std::size_t>(4 * text.size()), '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return utf8;
}

int ComNumber(const std::wstring& name)
{
    return std::wcstol(name.c_str() + 3, nullptr, 10);
}

} // namespace

std::vector<TSerialPortEntry> ListSerialPorts(const TSerialPortRoots&)
{
    std::vector<std::pair<int, TSerialPortEntry>> found;
    const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return {};
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::wstring port = PortName(devices, device);
        if (port.size() < 4 || port.compare(0, 3, L"COM") != 0 || !std::iswdigit(port[3]))
            continue;
        TSerialPortEntry entry;
        const std::wstring friendly = DeviceText(devices, device, SPDRP_FRIENDLYNAME);
        entry.caption = Utf8(friendly.empty() ? port : friendly);
        entry.device = Utf8(port);
        entry.adapter = Utf8(friendly);
        entry.driver = Utf8(DeviceText(devices, device, SPDRP_SERVICE));
        entry.ftdiBitBang = IsFtdiBitBang(DeviceText(devices, device, SPDRP_HARDWAREID));
        found.push_back({ComNumber(port), std::move(entry)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSerialPortEntry> ports;
    for (auto& [number, entry] : found)
        ports.push_back(std::move(entry));
    return ports;
}

} // namespace kavro
