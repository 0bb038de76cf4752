/*
 * Classifies by signature; the enable answer counts only when that reads nothing.
 */
#include "link/chip_presence.h"

#include "link/chip_table.h"

namespace kavro {

TChipPresence ChipPresenceOf(bool enableAnswered, std::uint32_t signature)
{
    if (SignatureReadsNothing(signature))
        return enableAnswered ? TChipPresence::LockedHidden : TChipPresence::Absent;
    // An unknown signature gets a "0x..." name that matches no row, so its size is 0.
    return FlashSizeFor(ProcessorNameFor(signature)) > 0 ? TChipPresence::Answers : TChipPresence::UnknownAnswering;
}

} // namespace kavro
