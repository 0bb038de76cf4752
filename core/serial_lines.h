#pragma once
// The small line interface behind TSPort: three outputs (DTR, RTS, the break
// state of TXD) and the modem status word. Implemented by the OS serial
// backends and by the simulated kit.
//
// Each call is one line operation and never waits. Failures are not reported
// here; a status that cannot be read comes back as 0 (every input line off).

#include <cstdint>

namespace kavro {

// Modem status bit for CTS, as in the Windows modem status word.
inline constexpr std::uint32_t kModemStatusCtsOn = 0x10;

class ISerialLines {
public:
    virtual ~ISerialLines() = default;

    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    virtual void SetBreak(bool on) = 0;
    virtual std::uint32_t GetModemStatus() = 0;
};

} // namespace kavro
