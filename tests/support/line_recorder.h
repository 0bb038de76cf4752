#pragma once
// A line interface that records every operation as a short token ("D1" DTR
// on, "R0" RTS off, "B1" break on, "C" a modem status read); data in stays at
// one level.

#include <string>

#include "core/serial_lines.h"

namespace kavro::testing_support {

class TLineRecorder final : public ISerialLines {
public:
    explicit TLineRecorder(bool ctsOn) : FCtsOn(ctsOn) {}
    void SetDTR(bool on) override
    {
        FDtr = on;
        FTrace += on ? "D1 " : "D0 ";
    }
    void SetRTS(bool on) override
    {
        FRts = on;
        FTrace += on ? "R1 " : "R0 ";
    }
    void SetBreak(bool on) override
    {
        FBreak = on;
        FTrace += on ? "B1 " : "B0 ";
    }
    std::uint32_t GetModemStatus() override
    {
        FTrace += "C ";
        return FCtsOn ? kModemStatusCtsOn : 0;
    }

    std::string FTrace;
    bool FDtr = false;
    bool FRts = false;
    bool FBreak = false;

private:
    bool FCtsOn;
};

} // namespace kavro::testing_support
