#include "link/chip_presence.h"

#include "link/kit_interface.h"

namespace kavro {

TChipPresence ChipPresenceOf(bool enableAnswered, std::uint32_t signature)
{
    // All ones is an idle data line, all zeros a line stuck low: no
    // signature was read.
    if (signature == 0xFFFFFF || signature == 0x000000)
        return enableAnswered ? TChipPresence::LockedHidden : TChipPresence::Absent;
    return FlashSizeFor(ProcessorNameFor(signature)) > 0 ? TChipPresence::Answers : TChipPresence::UnknownAnswering;
}

} // namespace kavro
