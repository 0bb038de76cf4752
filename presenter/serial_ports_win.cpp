// The ports present on Windows: the devices of the "Ports" class that have
// a COM name, through SetupAPI, each with its friendly name.

#include "presenter/serial_ports.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>


namespace kavro {

namespace {

// GUID_DEVCLASS_PORTS: serial and parallel ports.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The device's "PortName" ("COM5", "LPT1"); empty when it has none.
std::wstring PortName(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    // Opens the device's hardware key, where its port name is kept; a device whose key cannot be
    // opened is treated as having no name.
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD type = 0;
    // One character less than the buffer holds: registry strings may come without a terminator,
    // and the last zero of the array then ends the name.
    DWORD size = sizeof name - sizeof name[0];
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return name;
}

// Empty when the property is missing, is no string or does not fit the buffer; the caller then
// shows the port name instead.
std::wstring FriendlyName(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    wchar_t name[256] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(name), sizeof name - sizeof name[0], nullptr) ||
        type != REG_SZ)
        return {};
    return name;
}

std::string Utf8(const std::wstring& text)
{
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leaves room enough; the
    // resize below cuts the rest off.
    std::string utf8(static_cast<std::size_t>(4 * text.size()), '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return utf8;
}

// The name must begin with three letters and a digit, which ListSerialPorts checks first: "COM12"
// is read from its fourth character and gives 12.
int ComNumber(const std::wstring& name)
{
    return std::wcstol(name.c_str() + 3, nullptr, 10);
}

} // namespace

std::vector<TSerialPortEntry> ListSerialPorts(const std::string&)
{
    // The number is kept beside each entry for sorting, as text order would put COM10 before COM9.
    std::vector<std::pair<int, TSerialPortEntry>> found;
    const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return {};
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::wstring port = PortName(devices, device);
        // Skips printer ports and devices without a name. The length is tested first, so that
        // port[3] is a character of the name.
        if (port.size() < 4 || port.compare(0, 3, L"COM") != 0 || !std::iswdigit(port[3]))
            continue;
        std::wstring caption = FriendlyName(devices, device);
        if (caption.empty())
            caption = port;
        found.push_back({ComNumber(port), {Utf8(caption), Utf8(port)}});
    }
    SetupDiDestroyDeviceInfoList(devices);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSerialPortEntry> ports;
    for (auto& [number, entry] : found)
        ports.push_back(std::move(entry));
    return ports;
}

} // namespace kavro
