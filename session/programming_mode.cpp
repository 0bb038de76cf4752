#include "session/programming_mode.h"

#include "core/clock.h"
#include "link/kit_interface.h"

namespace kavro {

TProgrammingMode::TProgrammingMode(TLORMAKITInterface& kit) : FKit(kit) {}

TProgrammingMode::~TProgrammingMode()
{
    if (!FHeld)
        return;
    // The lines report failures by their error code, not by exception; a
    // destructor must not throw in any case.
    try {
        FKit.SetResetLine(true);
    } catch (...) {
    }
}

void TProgrammingMode::Enter()
{
    // Held before the first line moves: Programming Enable raises RST and
    // only then checks the interrupt flag.
    FHeld = true;
    FKit.ProgrammingEnable();
}

void TProgrammingMode::Hold()
{
    FHeld = true;
    FKit.SetResetLine(false);
}

void TProgrammingMode::Leave()
{
    FKit.SetResetLine(true);
    FHeld = false;
}

void TProgrammingMode::LeaveSettled()
{
    // Fast mode's next programming enable waits for the chip's answer instead.
    if (!FKit.Fast())
        FKit.Clock().SleepMs(kSettleMs);
    Leave();
}

} // namespace kavro
