#pragma once
// Whether a chip is there: one answer, made from what the start-up's
// identification saw (did Programming Enable's fourth byte come back 0x69,
// and which signature was read), for every front end and tool.

#include <cstdint>

namespace kavro {

enum class TChipPresence : unsigned char {
    Answers,          // a signature that names a chip KAVRO knows
    LockedHidden,     // Programming Enable answered but the signature read all
                      // ones or all zeros: a chip locked in mode 3 or 4 may
                      // hide it; an erase unlocks it
    Absent,           // nothing: no chip, no supply, no crystal, a dead cable
                      // or an adapter whose lines do not work
    UnknownAnswering, // a signature that names no known chip (another chip,
                      // or an adapter or wiring that garbles the bits)
};

TChipPresence ChipPresenceOf(bool enableAnswered, std::uint32_t signature);

// A chip the programs can work on: a known one, or a locked one whose
// signature is hidden.
inline bool ChipUsable(TChipPresence presence)
{
    return presence == TChipPresence::Answers || presence == TChipPresence::LockedHidden;
}

} // namespace kavro
