#pragma once
// TProgrammingMode: the one owner of the reset line while a command works
// on the chip. From its construction until a clean Leave the processor may
// be held in reset; a guard that goes out of scope still holding it (an
// interrupt, a chip error, an observer that fails, any exception) lets the
// processor run again before the exception goes on. Every command that
// enters programming mode does so through it.

#include <cstdint>

namespace kavro {

class TLORMAKITInterface;

class TProgrammingMode {
public:
    // Wait after the flash operations before the processor is let go.
    static constexpr std::uint32_t kSettleMs = 100;

    // Takes charge of the reset line; nothing is sent yet.
    explicit TProgrammingMode(TLORMAKITInterface& kit);
    ~TProgrammingMode();

    TProgrammingMode(const TProgrammingMode&) = delete;
    TProgrammingMode& operator=(const TProgrammingMode&) = delete;

    // Programming Enable (again, after a Leave).
    void Enter();
    // Holds the processor in reset without Programming Enable (the reset
    // pulse).
    void Hold();
    // Lets the processor run at once (after reads).
    void Leave();
    // The settle wait, then lets the processor run (after writes).
    void LeaveSettled();

private:
    TLORMAKITInterface& FKit;
    bool FHeld = true;
};

} // namespace kavro
