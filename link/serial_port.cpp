#include "link/serial_port.h"

#include "core/exception.h"

namespace kavro {

namespace {

std::unique_ptr<ISerialLines> OpenOsDevice(const std::string& path, IClock&)
{
    return OpenOsSerialLines(path);
}

constexpr TDeviceOpener kOsOpeners[] = {
    {"", OpenOsDevice},
};

} // namespace

TDeviceOpeners OsDeviceOpeners()
{
    return kOsOpeners;
}

std::unique_ptr<ISerialLines> OpenSerialLines(TDeviceOpeners openers, const std::string& path, IClock& clock)
{
    for (const TDeviceOpener& opener : openers)
        if (path.compare(0, opener.prefix.size(), opener.prefix) == 0)
            return opener.open(path.substr(opener.prefix.size()), clock);
    return nullptr;
}

std::string ComDeviceName(std::int32_t portNumber)
{
    return "COM" + std::to_string(portNumber);
}

std::string PortOpenMessage(const std::string& deviceName)
{
    return "Sériový port " + deviceName + " nelze otevřít";
}

TSPort::TSPort(const std::string& path, IClock& clock, TDeviceOpeners openers) : FDeviceName(path)
{
    FLines = OpenSerialLines(openers, path, clock);
    if (!FLines)
        throw Exception(PortOpenMessage(FDeviceName));
}

TSPort::TSPort(std::unique_ptr<ISerialLines> lines, std::string deviceName)
    : FLines(std::move(lines)), FDeviceName(std::move(deviceName))
{
    if (!FLines)
        throw Exception(PortOpenMessage(FDeviceName));
}

TSPort::~TSPort() = default;

} // namespace kavro
