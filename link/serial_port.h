#pragma once
// TSPort: one serial port used only for its control lines. It gives the rest
// of KAVRO command of DTR, RTS and the break state of TXD and read access to
// CTS. No character ever passes through the UART, so nothing about speed,
// framing or timeouts is set up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/serial_lines.h"
#include "link/device_openers.h"
#include "link/isp_transport.h"
#include "link/port_error.h"

namespace kavro {

class IClock;

class TSPort final {
public:
    // Opens a path directly (an OS device, or whatever else the openers
    // know, such as "sim:..."); the failure message names the path.
    TSPort(const std::string& path, IClock& clock, TDeviceOpeners openers = OsDeviceOpeners());
    // Takes lines already open (tests); the name is only for messages.
    TSPort(std::unique_ptr<ISerialLines> lines, std::string deviceName);
    ~TSPort();

    TSPort(const TSPort&) = delete;
    TSPort& operator=(const TSPort&) = delete;

    std::uint32_t GetModemStatus()
    {
        const std::uint32_t status = FLines->GetModemStatus();
        Note("stav linek (CTS)");
        return status;
    }
    bool GetCTS() { return (GetModemStatus() & kModemStatusCtsOn) != 0; }
    void SetDTR(bool on)
    {
        FLines->SetDTR(on);
        Note(on ? "DTR zapnout" : "DTR vypnout");
    }
    void SetRTS(bool on)
    {
        FLines->SetRTS(on);
        Note(on ? "RTS zapnout" : "RTS vypnout");
    }
    void SetBreak(bool on)
    {
        FLines->SetBreak(on);
        Note(on ? "break zapnout" : "break vypnout");
    }
    // The OS error of the most recent line operation, 0 when it worked, and
    // what it means for the user.
    int LastError() const { return FLines->LastError(); }
    std::string LastErrorText() const;
    // The device's ISP transport: the lines' own (an FTDI adapter in
    // bit-bang mode), or for plain serial lines the line-by-line transport
    // on this port, made at the first call on that clock.
    IIspTransport& Transport(IClock& clock);

    // The first line operation that failed since the port was opened.
    struct TLineFailure {
        const char* operation; // "break zapnout", "DTR vypnout", ...
        int error;             // the OS error
    };
    const std::optional<TLineFailure>& FirstFailure() const { return FFirstFailure; }

    const std::string& DeviceName() const { return FDeviceName; }

private:
    void Note(const char* operation)
    {
        if (!FFirstFailure) {
            if (const int error = FLines->LastError(); error != 0)
                FFirstFailure = TLineFailure{operation, error};
        }
    }
    void Open(TDeviceOpeners openers, const std::string& path, IClock& clock);

    std::unique_ptr<ISerialLines> FLines;
    std::unique_ptr<IIspTransport> FLineTransport; // for plain lines
    std::string FDeviceName;
    std::optional<TLineFailure> FFirstFailure;
};

// A line operation of the port that failed with an OS error, for the user:
// "Sériový port <name> neprovedl operaci s linkou: <operation> (<reason>)".
std::string LineFailureMessage(const std::string& deviceName, const std::string& operation, int osError);

// "COM<n>" as the port's device name.
std::string ComDeviceName(std::int32_t portNumber);

// The message for a port that cannot be opened.
std::string PortOpenMessage(const std::string& deviceName);
// The same with the reason the opener gave.
std::string PortOpenMessage(const std::string& deviceName, const TPortOpenError& reason);

// The OS backend (serial_posix.cpp / serial_win.cpp): nullptr on failure,
// with the reason in *failure when it is given and the OS told one.
std::unique_ptr<ISerialLines> OpenOsSerialLines(const std::string& path, TPortFailure* failure = nullptr);

// The OS path for "COM<n>" when no setting names one: /dev/ttyS<n-1> on
// POSIX, \\.\COM<n> on Windows; empty when n cannot name a device.
std::string DefaultDevicePath(std::int32_t portNumber);

} // namespace kavro
