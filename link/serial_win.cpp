// Windows serial backend: the port's control lines through the Win32
// communications functions. The port is opened for exclusive use; nothing
// about speed or framing is set up, since no character is ever sent.

#include <windows.h>

#include <memory>
#include <string>

#include "link/serial_port.h"

namespace kavro {
namespace {

class TWin32SerialLines final : public ISerialLines {
public:
    explicit TWin32SerialLines(HANDLE handle) : FHandle(handle) {}
    ~TWin32SerialLines() override { CloseHandle(FHandle); }
    TWin32SerialLines(const TWin32SerialLines&) = delete;
    TWin32SerialLines& operator=(const TWin32SerialLines&) = delete;

    void SetDTR(bool on) override { Note(EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR)); }
    void SetRTS(bool on) override { Note(EscapeCommFunction(FHandle, on ? SETRTS : CLRRTS)); }
    void SetBreak(bool on) override { Note(EscapeCommFunction(FHandle, on ? SETBREAK : CLRBREAK)); }

    std::uint32_t GetModemStatus() override
    {
        DWORD status = 0;
        if (!Note(GetCommModemStatus(FHandle, &status)))
            return 0;
        return static_cast<std::uint32_t>(status);
    }

    int LastError() const override { return FLastError; }

private:
    BOOL Note(BOOL ok)
    {
        FLastError = ok ? 0 : static_cast<int>(GetLastError());
        return ok;
    }

    HANDLE FHandle;
    int FLastError = 0;
};

} // namespace

std::unique_ptr<ISerialLines> OpenOsSerialLines(const std::string& path)
{
    if (path.empty())
        return nullptr;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // A path may name a file or another device; only a communications device
    // has a port state, and only one of those carries the kit's lines.
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(handle, &state)) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<TWin32SerialLines>(handle);
}

// The device namespace form reaches every port; the plain "COMn" name only
// works for COM1 to COM9. Ports are numbered from 1.
std::string DefaultDevicePath(std::int32_t portNumber)
{
    if (portNumber < 1)
        return {};
    return "\\\\.\\COM" + std::to_string(portNumber);
}

} // namespace kavro
