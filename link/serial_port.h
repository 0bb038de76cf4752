#pragma once
// TSPort: one serial port used only for its control lines. It gives the rest
// of KAVRO command of DTR, RTS and the break state of TXD and read access to
// CTS. No character ever passes through the UART, so nothing about speed,
// framing or timeouts is set up.

#include <cstdint>
#include <memory>
#include <string>

#include "core/serial_lines.h"
#include "link/device_openers.h"
#include "link/port_error.h"

namespace kavro {

class IClock;
class TSettingsStore;

class TSPort final {
public:
    // Opens device "COM<portNumber>". On POSIX hosts the path comes from the
    // value "COM<n>" in settings section "PORTS", else /dev/ttyS<n-1>.
    // Raises Exception("Sériový port COM<n> nelze otevřít") on failure,
    // followed by ": " and the reason when the OS told one.
    TSPort(std::int32_t portNumber, TSettingsStore& settings, IClock& clock,
           TDeviceOpeners openers = OsDeviceOpeners());
    // Opens a path directly (an OS device, or whatever else the openers
    // know, such as "sim:..."); the failure message names the path.
    TSPort(const std::string& path, IClock& clock, TDeviceOpeners openers = OsDeviceOpeners());
    // Takes lines already open (tests); the name is only for messages.
    TSPort(std::unique_ptr<ISerialLines> lines, std::string deviceName);
    ~TSPort();

    TSPort(const TSPort&) = delete;
    TSPort& operator=(const TSPort&) = delete;

    std::uint32_t GetModemStatus() { return FLines->GetModemStatus(); }
    bool GetCTS() { return (GetModemStatus() & kModemStatusCtsOn) != 0; }
    void SetDTR(bool on) { FLines->SetDTR(on); }
    void SetRTS(bool on) { FLines->SetRTS(on); }
    void SetBreak(bool on) { FLines->SetBreak(on); }
    // The OS error of the most recent line operation, 0 when it worked, and
    // what it means for the user.
    int LastError() const { return FLines->LastError(); }
    std::string LastErrorText() const;
    // The lines' own ISP transport, when they have one (an FTDI adapter in
    // bit-bang mode); nullptr for a serial port.
    IIspTransport* BufferedTransport() { return FLines->BufferedTransport(); }

    const std::string& DeviceName() const { return FDeviceName; }

private:
    void Open(TDeviceOpeners openers, const std::string& path, IClock& clock);

    std::unique_ptr<ISerialLines> FLines;
    std::string FDeviceName;
};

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
