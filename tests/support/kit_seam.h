#pragma once
// TKitSeam: what the tests look at inside a kit interface that no front end
// needs: the identified chip's row, the bus, the sampling phase, the bit
// phase and read wait in force, and the fuses.

#include <cstdint>

#include "link/kit_interface.h"
#include "link/lock_bits.h"

namespace kavro {

class TKitSeam {
public:
    static const TChipDescriptor* Chip(const TLORMAKITInterface& kit) { return kit.FChip; }
    static TIspBus& Bus(TLORMAKITInterface& kit) { return *kit.FBus; }
    static bool SampleEarly(const TLORMAKITInterface& kit) { return kit.FBus->SampleEarly(); }
    static std::uint32_t Delay(const TLORMAKITInterface& kit) { return kit.FBus->BitPhase(); }
    static std::uint32_t ReadDelay(const TLORMAKITInterface& kit) { return kit.FTransport->ReadWait(); }
    static std::uint8_t ReadFuses(TLORMAKITInterface& kit)
    {
        return kavro::ReadFuses(*kit.FBus, kit.FChip, kit.ProcessorName());
    }
};

} // namespace kavro
