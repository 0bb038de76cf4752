#pragma once
// Whether fast mode works on a port and chip: fast mode clocks a bit in two
// phases and reads whole pages, which an adapter may not keep up with at a
// delay the default mode reads well. The first flash bytes are read in the
// default mode and then twice in fast mode, each on the port opened
// afresh, at the recommended delays; nothing is written.

#include <cstdint>

#include "link/device_openers.h"

namespace kavro {

class IClock;
class IDoctorReport;
class TInterruptFlag;
struct TKitConfig;

struct TProofDelays {
    std::uint32_t delayUs;     // "Prodleva"
    std::uint32_t readDelayUs; // "ProdlevaCteni"
};

// True when every fast read agreed with the default one; reports one line.
// A port that no longer opens or a chip that no longer answers is no proof.
bool ProveFastMode(const TKitConfig& config, IClock& clock, const TDeviceOpeners& openers, TProofDelays delays,
                   const TInterruptFlag* interrupt, IDoctorReport& report);

} // namespace kavro
