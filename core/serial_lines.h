#pragma once
// The small line interface behind TSPort: three outputs (DTR, RTS, the break
// state of TXD) and the modem status word. Implemented by the OS serial
// backends and by the simulated kit.
//
// Each call is one line operation and never waits. Failures do not stop a
// run: a status that cannot be read comes back as 0 (every input line off).
// LastError() tells whether the most recent operation worked, for the
// callers that check a setup (the OS error code; 0 when it succeeded).

#include <cstdint>

namespace kavro {

class IIspTransport;

// Modem status bit for CTS, as in the Windows modem status word.
inline constexpr std::uint32_t kModemStatusCtsOn = 0x10;

class ISerialLines {
public:
    virtual ~ISerialLines() = default;

    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    virtual void SetBreak(bool on) = 0;
    virtual std::uint32_t GetModemStatus() = 0;

    // The OS error of the most recent operation (errno, GetLastError()), 0
    // when it succeeded. Lines that cannot fail always answer 0.
    virtual int LastError() const { return 0; }

    // Lines that come with an ISP transport of their own (an adapter that
    // clocks whole instructions itself, such as an FTDI chip in bit-bang
    // mode) give it here; nullptr for plain serial lines, which the kit
    // drives one line operation at a time.
    virtual IIspTransport* OwnTransport() { return nullptr; }
};

} // namespace kavro
