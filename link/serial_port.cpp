#include "link/serial_port.h"

#include "core/exception.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"

namespace kavro {

namespace {

constexpr char kSimPrefix[] = "sim:";
constexpr std::size_t kSimPrefixLength = sizeof(kSimPrefix) - 1;

} // namespace

std::string ComDeviceName(std::int32_t portNumber)
{
    return "COM" + std::to_string(portNumber);
}

std::string PortOpenMessage(const std::string& deviceName)
{
    return "Sériový port " + deviceName + " nelze otevřít";
}

std::unique_ptr<ISerialLines> OpenSerialLines(const std::string& path, IClock& clock)
{
    if (path.compare(0, kSimPrefixLength, kSimPrefix) == 0)
        return sim::OpenSimulatedKit(path.substr(kSimPrefixLength), clock);
    return OpenOsSerialLines(path);
}

TSPort::TSPort(std::int32_t portNumber, TSettingsStore& settings, IClock& clock)
    : FPortNumber(portNumber), FDeviceName(ComDeviceName(portNumber))
{
    // A value named after the device in section "PORTS" gives its path
    // (/dev/ttyUSB0, sim:AT89S52, ...); it is set outside the program.
    std::string path;
    if (const auto configured = settings.ReadString("PORTS", FDeviceName); configured && !configured->empty())
        path = *configured;
    else
        path = DefaultDevicePath(portNumber);
    if (!path.empty())
        FLines = OpenSerialLines(path, clock);
    if (!FLines)
        throw Exception(PortOpenMessage(FDeviceName));
}

TSPort::TSPort(const std::string& path, IClock& clock) : FDeviceName(path)
{
    FLines = OpenSerialLines(path, clock);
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
