#pragma once
// Passes every line operation on to the simulated kit and lets a test look
// at a front end in the middle of a run: a callback at every operation, the
// RTS changes with their virtual time, the ISP clock pulses.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/serial_lines.h"

namespace kavro::testing_support {

class TProbeLines final : public ISerialLines {
public:
    struct TLevel {
        bool on;
        std::int64_t ns; // virtual time of the change
    };

    TProbeLines(std::unique_ptr<ISerialLines> inner, TVirtualClock& clock) : FInner(std::move(inner)), FClock(clock)
    {
        if (!FInner)
            throw std::invalid_argument("no simulated kit");
    }

    void SetDTR(bool on) override
    {
        FInner->SetDTR(on);
        Seen();
    }
    void SetRTS(bool on) override
    {
        FInner->SetRTS(on);
        rts.push_back({on, FClock.NanosecondsNow()});
        Seen();
    }
    void SetBreak(bool on) override
    {
        FInner->SetBreak(on);
        if (!on)
            ++clockPulses;
        Seen();
    }
    std::uint32_t GetModemStatus() override
    {
        Seen();
        const std::uint32_t status = FInner->GetModemStatus();
        return invertData ? status ^ kModemStatusCtsOn : status;
    }

    std::function<void()> onOperation;
    // Every data bit read while set comes back inverted: a read-back that
    // differs from what the chip holds.
    bool invertData = false;
    std::vector<TLevel> rts;
    std::int64_t clockPulses = 0; // SetBreak(false): one per ISP bit

private:
    void Seen()
    {
        if (onOperation)
            onOperation();
    }

    std::unique_ptr<ISerialLines> FInner;
    TVirtualClock& FClock;
};

} // namespace kavro::testing_support
