// Windows serial backend: the port's control lines through the Win32
// communications functions. The port is opened for exclusive use; nothing
// about speed or framing is set up, since no character is ever sent.

#include <windows.h>

#include <memory>
#include <string>

#include "link/port_error.h"
#include "link/serial_port.h"

namespace kavro {
namespace {

class TWin32SerialLines final : public ISerialLines {
public:
    explicit TWin32SerialLines(HANDLE handle) : FHandle(handle) {}
    ~TWin32SerialLines() override
    {
        KeepLinesAfterClose();
        CloseHandle(FHandle);
    }
    TWin32SerialLines(const TWin32SerialLines&) = delete;
    TWin32SerialLines& operator=(const TWin32SerialLines&) = delete;

    void SetDTR(bool on) override
    {
        if (Note(EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR)))
            FDtr = on ? 1 : 0;
    }
    void SetRTS(bool on) override
    {
        if (Note(EscapeCommFunction(FHandle, on ? SETRTS : CLRRTS)))
            FRts = on ? 1 : 0;
    }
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
    // The lines are to stay as the program left them once it has ended (the
    // processor let run on RTS on, or held in reset). A port's DCB names the
    // levels DTR and RTS take when it is set up; the levels last driven go
    // into it, so a driver that keeps the DCB's lines over the close keeps
    // them. A driver that lowers both lines at the close whatever the DCB
    // says (the README names the known ones) cannot be kept from it here.
    void KeepLinesAfterClose()
    {
        if (FDtr < 0 && FRts < 0)
            return;
        DCB state{};
        state.DCBlength = sizeof state;
        if (!GetCommState(FHandle, &state))
            return;
        if (FDtr >= 0)
            state.fDtrControl = FDtr != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        if (FRts >= 0)
            state.fRtsControl = FRts != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        SetCommState(FHandle, &state);
    }
    BOOL Note(BOOL ok)
    {
        FLastError = ok ? 0 : static_cast<int>(GetLastError());
        return ok;
    }

    HANDLE FHandle;
    int FLastError = 0;
    int FDtr = -1; // the level last driven: 1 on, 0 off, -1 never driven
    int FRts = -1;
};

// A port another program has open refuses CreateFile with
// ERROR_ACCESS_DENIED (ports are never shared); a USB adapter pulled out
// leaves its handle answering with the device errors below. A file or a
// device that is no port fails GetCommState.
constexpr TOsErrorKinds kErrorKinds[] = {
    {ERROR_FILE_NOT_FOUND, TPortError::Missing, TPortError::Vanished},
    {ERROR_PATH_NOT_FOUND, TPortError::Missing, TPortError::Vanished},
    {ERROR_INVALID_NAME, TPortError::Missing, TPortError::Other},
    {ERROR_DEVICE_NOT_CONNECTED, TPortError::Missing, TPortError::Vanished},
    {ERROR_ACCESS_DENIED, TPortError::Busy, TPortError::Other},
    {ERROR_SHARING_VIOLATION, TPortError::Busy, TPortError::Busy},
    {ERROR_BAD_COMMAND, TPortError::Vanished, TPortError::Vanished},
    {ERROR_GEN_FAILURE, TPortError::Vanished, TPortError::Vanished},
    {ERROR_OPERATION_ABORTED, TPortError::Vanished, TPortError::Vanished},
    {ERROR_DEVICE_REMOVED, TPortError::Vanished, TPortError::Vanished},
    {ERROR_INVALID_FUNCTION, TPortError::NotSerial, TPortError::NotSerial},
    {ERROR_INVALID_HANDLE, TPortError::NotSerial, TPortError::Vanished},
    {ERROR_NOT_SUPPORTED, TPortError::NotSerial, TPortError::NotSerial},
    {ERROR_INVALID_PARAMETER, TPortError::NotSerial, TPortError::NotSerial},
};

} // namespace

TPortFailure TranslatePortError(int osError, TPortStep step, const std::string&)
{
    return FailureFromTable(kErrorKinds, osError, step);
}

std::unique_ptr<ISerialLines> OpenOsSerialLines(const std::string& path, TPortFailure* failure)
{
    const auto fail = [&](DWORD error) -> std::unique_ptr<ISerialLines> {
        if (failure != nullptr)
            *failure = TranslatePortError(static_cast<int>(error), TPortStep::Open, path);
        return nullptr;
    };
    if (path.empty())
        return nullptr;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(GetLastError());
    // A path may name a file or another device; only a communications device
    // has a port state, and only one of those carries the kit's lines.
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(handle, &state)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return fail(error);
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
