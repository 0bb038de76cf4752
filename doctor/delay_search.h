#pragma once
// The delay search on a chip in programming mode: the signature read three
// times at each delay of a falling ladder, and then, for an adapter whose
// CTS needs time only before the reads, the clock phase and the read wait
// measured apart.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "doctor/doctor.h"

namespace kavro::doctor {

constexpr int kReadsPerDelay = 3;

// The signature read at one delay.
struct TLadderStep {
    std::uint32_t delayUs = 0;
    std::uint8_t enableAnswer = 0xFF;
    std::array<std::uint32_t, kReadsPerDelay> signatures{};
    bool good = false;
};

// The chip answered Programming Enable but hides its signature.
bool LooksLocked(const TLadderStep& step);

// The ladder's outcome: the step that names the chip (the first one, or
// the slower delay that read after it failed) and the smallest delay that
// read reliably.
struct TLadderOutcome {
    TLadderStep first;
    std::optional<std::uint32_t> smallestGood;
};

// Down the ladder to the first wrong read; when even the first delay reads
// wrong (and the chip is not locked), up through slower delays to the first
// that reads. Every step reported.
TLadderOutcome ClimbLadder(TLORMAKITInterface& kit, IDoctorReport& report);

// The clock phase and the read wait apart.
struct TSplitWait {
    std::uint32_t phaseUs = 0;
    std::uint32_t readUs = 0;
};

// With reads waiting `longUs` (the smallest delay that read alone), the
// rungs of the ladder below it are tried as the clock phase down to the
// first wrong read; at the smallest good phase the rungs below `longUs`
// are tried as the read wait the same way, and the wait is then searched
// finely between the first rung that read wrong and the last that read
// well. Nothing when no phase below `longUs` reads: the phase itself is
// what the reads need.
std::optional<TSplitWait> MeasureReadWait(TLORMAKITInterface& kit, std::uint32_t longUs, std::uint32_t expected,
                                          IDoctorReport& report);

} // namespace kavro::doctor
