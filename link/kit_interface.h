#pragma once
// TLORMAKITInterface: the programming kit on a serial port. Signal layer
// (bit-banged ISP over DTR/CTS/break/RTS), start-up with chip identification,
// and the flash operations.
//
// Kit wiring, seen from the port (the kit's RS-232 drivers invert):
//   clock     break state of TXD   idle = break set; a pulse clears then sets it
//   data out  DTR                  bit 1 = DTR off, bit 0 = DTR on
//   data in   CTS                  bit 1 = CTS off, bit 0 = CTS on
//   reset     RTS                  RTS on lets the processor run, off holds it
//                                  in reset (programming mode)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/chip_presence.h"
#include "link/kit_wiring.h"
#include "link/serial_port.h"

namespace kavro {

class IClock;
class TInterruptFlag;
class TMemoryStream;

// Progress callback: the zero-based index of the byte just handled. May be
// empty; callers test it before every call.
using TProgressEvent = std::function<void(std::int32_t)>;

// Programming Enable's fourth byte from a chip that is there.
inline constexpr std::uint8_t kEnableAnswer = 0x69;

// Largest accepted "Prodleva" (bit phase) in microseconds.
inline constexpr std::int64_t kMaxDelayUs = 100'000;

class TLORMAKITInterface {
public:
    // An open port, a delay and the fast-mode request: enters programming
    // mode, identifies the chip and releases it from reset. The interrupt
    // flag is checked from the start-up on (see SetInterruptFlag).
    TLORMAKITInterface(std::unique_ptr<TSPort> port, std::uint32_t delayUs, IClock& clock, bool fast = false,
                       const TInterruptFlag* interrupt = nullptr);
    ~TLORMAKITInterface();

    TLORMAKITInterface(const TLORMAKITInterface&) = delete;
    TLORMAKITInterface& operator=(const TLORMAKITInterface&) = delete;

    // Signal layer.
    void DelayMicroseconds(std::uint32_t us);
    std::uint8_t TransferByte(std::uint8_t out);
    void SetResetLine(bool level);
    void ProgrammingEnable();

    // Identification: returns the 24-bit signature and names the chip.
    std::uint32_t Identify();

    // Flash operations; each needs ProgrammingEnable() first.
    //
    // Fast mode (asked for by "Rychle" or --fast, in effect only on the
    // AT89S51, AT89S52, AT89LS51 and AT89LS52): WriteImage polls each written
    // byte (0x20 read of its address until the answer's MSB equals the
    // written MSB, for at most the byte write wait) instead of sleeping the
    // whole wait, and ReadBack reads whole pages (0x30 + address bits 15-8 +
    // 256 bytes), skipping pages whose source bytes are all 0xFF and reading
    // the few bytes of a sparse page one by one. Results, progress indices
    // and streams are as in the default mode.
    void ChipErase();
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress);
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress);
    // Reads every address from 0 to count - 1 (nothing skipped).
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress);

    // Whether something answered at start-up: a Programming Enable whose
    // fourth byte came back 0x69 (in either sampling phase), and the
    // signature the start-up settled on.
    bool EnableAnswered() const { return FEnableAnswered; }
    std::uint32_t Signature() const { return FSignature; }
    TChipPresence Presence() const { return ChipPresenceOf(FEnableAnswered, FSignature); }
    // The answer of the last Programming Enable's fourth byte.
    std::uint8_t LastEnableAnswer() const { return FLastEnableAnswer; }

    // Checked before every instruction: once raised, SendInstruction and
    // TransferByte's callers get TInterrupted (the instruction in progress
    // is always finished). nullptr: never interrupted. An interrupted
    // start-up releases the reset line before the constructor gives up.
    void SetInterruptFlag(const TInterruptFlag* flag) { FInterrupt = flag; }
    const TInterruptFlag* InterruptFlag() const { return FInterrupt; }
    // Raises TInterrupted when the flag is up.
    void CheckInterrupt() const;

    const std::string& ProcessorName() const { return FProcessorName; }
    bool SampleEarly() const { return FSampleEarly; }
    std::uint32_t Delay() const { return FDelay; }
    // Changes the bit phase (kavro-cli doctor tries a ladder of them).
    void SetDelay(std::uint32_t us);
    // True when fast mode was asked for and the identified chip supports it.
    bool Fast() const;
    // Flash size of the identified chip in bytes; 0 when it is not recognised.
    std::int32_t FlashSize() const;
    // Refuses an image with a byte other than 0xFF beyond the identified
    // chip's flash: the chip ignores the address bits above its size, so that
    // byte would land at a lower address that the verification never reads.
    // Unrecognised chips have no size to check against.
    void CheckImageFits(const TMemoryStream& image) const;
    IClock& Clock() { return FClock; }
    TSPort& Port() { return *FPort; }

    // Lock bits, fuses, the data EEPROM and a second identification
    // (link/kit_lock.cpp, link/kit_eeprom.cpp). The lock, fuse and EEPROM
    // operations need ProgrammingEnable() first.
    //
    // Lock modes are 1 (nothing locked) to 4. WriteLockMode(mode) programs
    // the modes from 2 up to mode one after another, each followed by the
    // write cycle, then reads the lock bits back and raises Exception when
    // the chip does not report at least mode. Raises Exception on a chip
    // without a known lock scheme.
    void WriteLockMode(int mode);
    // The lock mode the chip reports (0x24).
    int ReadLockMode();
    // Whether the identified chip has lock instructions KAVRO knows, and
    // whether they rest on uncertain sources (the AT89S8253).
    bool HasLockBits() const;
    bool LockUncertain() const;
    // The AT89S8253's fuses (0x21, low nibble). They are never written.
    std::uint8_t ReadFuses();
    // Programming Enable answered but the signature read as all ones or all
    // zeros: a chip whose lock bits hide its signature (probably locked).
    bool SignatureHidden() const;
    // A fresh start-up on the open port: programming mode, identification
    // in both sampling phases, the processor released. For a chip whose
    // signature was hidden until an erase, and for a chip that was changed.
    void Reidentify();
    // The data EEPROM (AT89S8253: 2 KiB); 0 when the chip has none.
    std::int32_t EepromSize() const;
    std::uint8_t ReadEepromByte(std::uint16_t address);
    // Writes one byte and polls it until the write cycle is over (at most
    // 5 ms); the caller verifies.
    void WriteEepromByte(std::uint16_t address, std::uint8_t value);

    // Sends FTx[0..count-1], storing each answer in FRx[k].
    void SendInstruction(int count);
    std::uint8_t FTx[128] = {};
    std::uint8_t FRx[128] = {};

private:
    void StartUp();
    // The two sampling passes of the start-up.
    void Identification();
    // Fast mode's halves of WriteImage and ReadBack.
    void PollWrittenByte();
    void ReadBackPages(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                       const TProgressEvent& progress);
    // Fast mode's signal layer and start of programming (link/kit_fast.cpp).
    std::uint8_t TransferByteFast(std::uint8_t out, bool answer);
    void SendInstructionFast(int count);
    bool FastProgrammingEnable();
    void MeasureFastLineCost();
    void WaitCounts(std::int64_t counts);

    bool FSampleEarly = true;
    std::unique_ptr<TSPort> FPort;
    TKitLines FLines;
    std::uint32_t FDelay = 1000;
    std::string FProcessorName;
    IClock& FClock;
    bool FFastRequested = false;
    bool FEnableAnswered = false;
    std::uint8_t FLastEnableAnswer = 0xFF;
    std::uint32_t FSignature = 0xFFFFFF;
    const TInterruptFlag* FInterrupt = nullptr;
    // Fast mode in effect (set by Identify), the line levels it keeps track
    // of, and what one line operation and the last instruction cost, in
    // counts of the clock.
    bool FFastActive = false;
    std::optional<bool> FMosiLevel;
    std::optional<bool> FRstLevel;
    std::int64_t FDriveCounts = -1; // -1: not measured yet
    std::int64_t FSenseCounts = 0;
    std::int64_t FLastInstructionCounts = 0;
};

// All ones (an idle data line) or all zeros (a line stuck at 0): no
// signature was read.
inline bool SignatureReadsNothing(std::uint32_t signature)
{
    return signature == 0xFFFFFF || signature == 0x000000;
}
// The cost of one line operation: median and 90th percentile, in
// microseconds, of timed samples.
struct TLineCost {
    double medianUs = 0;
    double p90Us = 0;
};
TLineCost SummariseLineCost(std::vector<double> samplesUs);

// Estimated microseconds of writing and verifying `bytes` bytes (none of
// them 0xFF) at a bit phase, when one line operation costs opCostUs, in
// either mode; the fixed waits of a run (start-up, erase, settle) included.
double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs, bool fast);

// Name for a signature: the chip's name, or "0x" and six upper-case
// hexadecimal digits.
std::string ProcessorNameFor(std::uint32_t signature);
// Flash size in bytes for a chip name; 0 when unknown.
std::int32_t FlashSizeFor(const std::string& processorName);
// Whether fast mode works on a chip name (the page-mode chips); false when
// unknown.
bool FastModeFor(const std::string& processorName);

// Validates a "Prodleva" value; raises "Neplatná hodnota Prodleva: <value>".
std::uint32_t CheckedDelay(std::int64_t value);

} // namespace kavro
