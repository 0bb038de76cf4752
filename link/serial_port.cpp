/*
 * Opens a serial device by path, keeps its lines and turns failures into the user's messages. The
 * path's prefix picks an opener from a table. An opener that knows the reason for a failure raises
 * TPortOpenError, which is raised again with the device name; null lines give the plain message.
 * An open port then hands out the ISP transport.
 */
#include "link/serial_port.h"

#include "core/exception.h"
#include "link/serial_transport.h"

namespace kavro {

namespace {

constexpr TDeviceOpener kOsOpeners[] = {
    {"", OpenOsDevice},
};

} // namespace

std::unique_ptr<ISerialLines> OpenOsDevice(const std::string& path, IClock&)
{
    TPortFailure failure;
    auto lines = OpenOsSerialLines(path, &failure);
    // A null result with code 0 is passed on as null, so the constructor reports it without a
    // reason.
    if (!lines && failure.osError != 0)
        throw TPortOpenError(failure);
    return lines;
}

TDeviceOpeners OsDeviceOpeners()
{
    return kOsOpeners;
}

std::unique_ptr<ISerialLines> OpenSerialLines(TDeviceOpeners openers, const std::string& path, IClock& clock)
{
    // The first matching row decides, even if its opener returns null, so a longer prefix must
    // precede a shorter one that begins it. With a prefix "sim:", the path "sim:a" reaches the
    // opener as "a".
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

std::string PortOpenMessage(const std::string& deviceName, const TPortOpenError& reason)
{
    return PortOpenMessage(deviceName) + ": " + reason.Message();
}

std::string LineFailureMessage(const std::string& deviceName, const std::string& operation, int osError)
{
    return "Sériový port " + deviceName + " neprovedl operaci s linkou: " + operation + " (" +
           PortFailureText(TranslatePortError(osError, TPortStep::LineOperation, deviceName)) + ")";
}

std::string TSPort::LastErrorText() const
{
    const int error = LastError();
    return error == 0 ? std::string() : PortFailureText(TranslatePortError(error, TPortStep::LineOperation, FDeviceName));
}

TSPort::TSPort(const std::string& path, IClock& clock, TDeviceOpeners openers) : FDeviceName(path)
{
    Open(openers, path, clock);
    if (!FLines)
        throw Exception(PortOpenMessage(FDeviceName));
}

void TSPort::Open(TDeviceOpeners openers, const std::string& path, IClock& clock)
{
    // Other exceptions pass through unchanged. FDeviceName must already be set, as the message
    // uses it.
    try {
        FLines = OpenSerialLines(openers, path, clock);
    } catch (const TPortOpenError& reason) {
        throw Exception(PortOpenMessage(FDeviceName, reason));
    }
}

TSPort::TSPort(std::unique_ptr<ISerialLines> lines, std::string deviceName)
    : FLines(std::move(lines)), FDeviceName(std::move(deviceName))
{
    if (!FLines)
        throw Exception(PortOpenMessage(FDeviceName));
}

TSPort::~TSPort() = default;

IIspTransport& TSPort::Transport(IClock& clock)
{
    if (IIspTransport* own = FLines->OwnTransport())
        return *own;
    // Built on the first call and kept, so a later call's clock is ignored.
    if (!FLineTransport)
        FLineTransport = LineByLineTransport(*this, clock);
    return *FLineTransport;
}

} // namespace kavro
