#pragma once
// The setup check behind "kavro-cli doctor": what the port, the USB-serial
// adapter and the chip behind the kit can do, and which bit delay suits
// them. It reports in Czech, one line at a time, in this order, and stops at
// the first hard failure:
//   1. the device path and, on Linux, its driver and USB ids from sysfs,
//      with what is known about that driver (CTS fresh or cached, break);
//   2. every line operation (break, DTR, RTS, modem status) and what one
//      costs (median and 90th percentile of timed operations);
//   3. programming enable and the signature, read three times at each delay
//      of a falling ladder until a read is wrong or unstable;
//   4. when a delay read reliably: the clock phase and the read wait
//      measured apart (the smallest phase that reads with a read wait as
//      long as that delay, then the smallest read wait at that phase), for
//      an adapter whose CTS comes from a cache and needs time only before
//      the reads; the read wait is then searched finely between the rung
//      that read wrong and the one that read well, and re-checked with a
//      page's worth of reads; on a port where the phase alone reads down to
//      the ladder's end nothing is measured and the read wait stays 0;
//   5. the likely cause when nothing answered, or the recommended "Prodleva"
//      (and "ProdlevaCteni");
//   6. for a chip with a fast mode, the proof of it on this port: the first
//      flash bytes read in fast mode at the recommendation, compared with
//      the same bytes read in the default mode (doctor/fast_proof.h);
//   7. the estimated time of a full write and verify in each mode.
// Nothing here writes the settings; the caller saves the recommendation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link/kit_interface.h"
#include "session/kit_config.h"

namespace kavro {

class IClock;
class TInterruptFlag;
class TSettingsStore;

// Receives the report line by line, as each step ends.
class IDoctorReport {
public:
    virtual ~IDoctorReport() = default;
    virtual void Line(const std::string& text) = 0;
};

struct TDoctorOptions {
    std::string sysfsRoot = "/sys";  // where the Linux device tree is read
    int costSamples = 300;           // timed line operations
    const TInterruptFlag* interrupt = nullptr;
};

enum class TDoctorVerdict : std::uint8_t {
    Ready,  // a chip answered and a delay read reliably
    NoChip, // nothing answered, or no delay read reliably
    Port,   // the port cannot be opened or a line operation fails
    // The chip is one the user named because it has no serial signature:
    // taken as named, nothing could be read from it, nothing is recommended.
    Unchecked,
};

struct TDoctorResult {
    TDoctorVerdict verdict = TDoctorVerdict::Port;
    std::optional<std::uint32_t> delayUs; // the recommended "Prodleva"
    std::optional<std::uint32_t> readDelayUs; // and "ProdlevaCteni" with it (0: none)
    std::string processorName;            // as identified at the slowest delay
    // The estimated microseconds of writing and verifying the whole flash
    // at the recommendation, in the default and in fast mode (0: the chip
    // has no fast mode, or there is no recommendation).
    double defaultEstimateUs = 0;
    double fastEstimateUs = 0;
    TLineCost lineCost;
    // Fast mode read the chip right on this port at the recommendation:
    // "Rychle=1" is safe here. False for a chip without fast mode.
    bool fastProven = false;
    bool fastAvailable = false; // the chip has a fast mode
};

// The delays of the falling ladder, slowest first (the slower ones tried
// after a failed first delay are not among them).
std::span<const std::uint32_t> DoctorDelayLadder();

// The recommendation for the smallest delay that read reliably: twice it,
// never below the chip's limit of 3 us with a 3 MHz crystal.
std::uint32_t RecommendedDelay(std::uint32_t smallestGoodUs);
// The same for the read wait: a quarter more than the smallest that read a
// page's worth of reads right (rounded up); 0 stays 0.
std::uint32_t RecommendedReadDelay(std::uint32_t smallestGoodUs);

// For a signature that names no chip: its likely causes and the command
// that finds out which ("kavro-cli doctor"); empty for a known chip.
std::string UnknownChipHint(std::uint32_t signature);

// Runs the check on the port the options name (their openers decide what a
// path opens; their delay and fast-mode request are not used).
TDoctorResult RunDoctor(TSettingsStore& settings, IClock& clock, const TKitOptions& kit,
                        const TDoctorOptions& options, IDoctorReport& report);

} // namespace kavro
