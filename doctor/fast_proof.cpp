/*
 * Judges fast mode by comparing flash bytes read through separately opened ports. The default-mode
 * read comes first and serves as the reference; each fast read must then equal it in length and
 * content. Every read builds its own chip object, which is gone before the next one opens the
 * port.
 */
#include "doctor/fast_proof.h"

#include <optional>
#include <vector>

#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "doctor/doctor.h"
#include "link/kit_interface.h"
#include "session/kit_config.h"
#include "session/programming_mode.h"

namespace kavro {

namespace {

// A page of the largest size: fast mode reads whole pages.
constexpr std::int32_t kProofBytes = 256;
constexpr int kFastReads = 2;

// The first flash bytes in one mode, on the port opened for it; nothing
// when the chip does not take that mode there.
std::optional<std::vector<std::uint8_t>> FlashStart(const TKitConfig& config, IClock& clock,
                                                    const TDeviceOpeners& openers, TProofDelays delays,
                                                    const TInterruptFlag* interrupt, bool fast)
{
    TLORMAKITInterface chip(OpenKitPort(config, clock, openers), delays.delayUs, clock, fast, delays.readDelayUs,
                            interrupt);
    // The mode is checked as well as requested: a chip that stayed in default mode would match the
    // reference and prove nothing about fast mode.
    if (chip.Presence() != TChipPresence::Answers || chip.Fast() != fast)
        return std::nullopt;
    const std::int32_t count = std::min(kProofBytes, chip.FlashSize());
    TProgrammingMode programming(chip);
    programming.Enter();
    TMemoryStream flash;
    chip.ReadFlash(flash, count, {});
    programming.Leave();
    return flash.Bytes();
}

} // namespace

bool ProveFastMode(const TKitConfig& config, IClock& clock, const TDeviceOpeners& openers, TProofDelays delays,
                   const TInterruptFlag* interrupt, IDoctorReport& report)
{
    bool proven = false;
    try {
        const auto reference = FlashStart(config, clock, openers, delays, interrupt, false);
        proven = reference.has_value();
        // A missing reference skips the loop, since two empty results would compare equal. A fast
        // read that returns nothing differs from the reference and ends it.
        for (int i = 0; proven && i < kFastReads; ++i)
            proven = FlashStart(config, clock, openers, delays, interrupt, true) == reference;
    } catch (const TInterrupted&) {
        // An interrupt passes on to the caller instead of being reported as a failed proof.
        throw;
    } catch (const Exception&) {
        proven = false;
    }
    report.Line(proven ? "Rychlý režim: čtení v rychlém režimu souhlasí s běžným, Rychle=1 lze použít"
                       : "Rychlý režim: čtení v rychlém režimu se liší od běžného, Rychle=1 zde nepoužívejte");
    return proven;
}

} // namespace kavro
