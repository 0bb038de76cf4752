#pragma once
// TLORMAKITInterface: the programming kit on a serial port, as the windows,
// the sessions and kavro-cli use it. A thin facade over the pieces:
//   link/isp_transport.h     the device's own transport (TSPort::Transport)
//   link/isp_bus.h           the instructions, the reset line, the phases
//   link/chip_table.h        one row per chip; Identify finds the row
//   link/flash_strategy.h    erase, write and read-back (default or fast)
//   link/lock_bits.h         lock modes
//   link/data_eeprom.h       the data EEPROM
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

#include "link/chip_identification.h"
#include "link/chip_presence.h"
#include "link/chip_table.h"
#include "link/flash_strategy.h"
#include "link/isp_bus.h"
#include "link/lock_bits.h"
#include "link/serial_port.h"

namespace kavro {

class IClock;
class TInterruptFlag;
class TMemoryStream;

// Largest accepted "Prodleva" (bit phase) in microseconds.
inline constexpr std::int64_t kMaxDelayUs = 100'000;

class TLORMAKITInterface {
public:
    // An open port, a delay, the fast-mode request and the read wait: enters
    // programming mode, identifies the chip and releases it from reset. With
    // fast mode asked for, the start-up's settle waits are short and the
    // processor is released without a wait when the chip turns out to
    // support fast mode. The interrupt flag is checked from the start-up on
    // (see SetInterruptFlag).
    // A chip named by the user (`named`) is taken as in the socket when it
    // has no signature to read (see ChipNamed); one with a signature is
    // identified as always and refused when the signature names another.
    TLORMAKITInterface(std::unique_ptr<TSPort> port, std::uint32_t delayUs, IClock& clock, bool fast = false,
                       std::uint32_t readDelayUs = 0, const TInterruptFlag* interrupt = nullptr,
                       const TChipDescriptor* named = nullptr);
    ~TLORMAKITInterface();

    TLORMAKITInterface(const TLORMAKITInterface&) = delete;
    TLORMAKITInterface& operator=(const TLORMAKITInterface&) = delete;

    // What the reset line is left at when the kit closes: as the last
    // operation left it (normally the processor released, so that it runs
    // once the program has ended), or, after HoldResetAtClose(true), driven
    // high just before the port closes, so that the processor stays stopped.
    // The port's close keeps the lines where the OS allows (link/serial_*).
    void HoldResetAtClose(bool hold) { FHoldResetAtClose = hold; }
    bool HoldsResetAtClose() const { return FHoldResetAtClose; }

    // Signal layer. SetResetLine(true) lets the processor run (RST low),
    // SetResetLine(false) holds it in reset (programming mode).
    void DelayMicroseconds(std::uint32_t us);
    std::uint8_t TransferByte(std::uint8_t out);
    void SetResetLine(bool run);
    void ProgrammingEnable();

    // Identification: returns the 24-bit signature and names the chip.
    std::uint32_t Identify();

    // Flash operations; each needs ProgrammingEnable() first. They are the
    // flash strategy's (link/flash_strategy.h), picked by Identify: fast mode
    // when it was asked for ("Rychle" or --fast) and the chip's row has page
    // mode, the default sequence otherwise. Results, progress indices and
    // streams are the same in both.
    void ChipErase();
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress);
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress);
    // Reads every address from 0 to count - 1 (nothing skipped).
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress);
    // After WriteImage when no ReadBack follows: where the strategy could
    // lose a byte (page writes, writes paced by time alone) the bytes are
    // read back, a lost one written again, and `readBack` holds what the
    // chip has then (true); false: nothing was read, the writes were sure.
    bool ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack);

    // Whether something answered at start-up: a Programming Enable whose
    // fourth byte came back 0x69 (in either sampling phase), and the
    // signature the start-up settled on.
    bool EnableAnswered() const { return FEnableAnswered; }
    std::uint32_t Signature() const { return FSignature; }
    TChipPresence Presence() const
    {
        return ChipNamed() ? TChipPresence::Answers : ChipPresenceOf(FEnableAnswered, FSignature);
    }
    // The chip is the one the user named and nothing read from it says so
    // (a chip without a signature): a kit with no chip looks the same, so
    // every write is verified.
    bool ChipNamed() const { return FNamed != nullptr && FNamed->identifiedBy == TIdentifiedBy::UserNaming; }
    // The answer of the last Programming Enable's fourth byte.
    std::uint8_t LastEnableAnswer() const { return FLastEnableAnswer; }

    // Checked before every instruction: once raised, the instruction's
    // callers get TInterrupted (the instruction in progress is always
    // finished). nullptr: never interrupted. An interrupted start-up releases
    // the reset line before the constructor gives up.
    void SetInterruptFlag(const TInterruptFlag* flag) { FBus->SetInterruptFlag(flag); }
    const TInterruptFlag* InterruptFlag() const { return FBus->InterruptFlag(); }

    const std::string& ProcessorName() const { return FProcessorName; }
    // Changes the bit phase (kavro-cli doctor tries a ladder of them).
    void SetDelay(std::uint32_t us);
    // The wait before each read of the data-in line ("ProdlevaCteni"): the
    // phase before a read lasts the longer of it and the bit phase, for an
    // adapter that answers the modem status from a cache. 0: none.
    void SetReadDelay(std::uint32_t us);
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

    // Lock bits (link/lock_bits.h), the data EEPROM
    // (link/data_eeprom.h) and a second identification. The lock, fuse and
    // EEPROM operations need ProgrammingEnable() first.
    //
    // Lock modes are 1 (nothing locked) to 4. WriteLockMode(mode) programs
    // the modes from 2 up to mode one after another, each followed by the
    // write cycle, then reads the lock bits back and raises Exception when
    // the chip does not report at least mode. Raises Exception on a chip
    // without a known lock scheme; Unchecked for a chip whose lock cannot
    // be read (see link/lock_bits.h).
    TLockWriteResult WriteLockMode(int mode);
    // The lock mode the chip reports (0x24).
    int ReadLockMode();
    // Whether the identified chip's lock bits can be read (and so are
    // reported), whether they can be written, and whether the scheme rests
    // on uncertain sources.
    bool HasLockBits() const;
    bool LockWritable() const;
    bool LockUncertain() const;
    // A fresh start-up on the open port: programming mode, identification
    // in both sampling phases, the processor released. For a chip whose
    // signature was hidden until an erase, and for a chip that was changed.
    void Reidentify();
    // The data EEPROM's size from the chip's row; 0 when the chip has none.
    std::int32_t EepromSize() const;
    std::uint8_t ReadEepromByte(std::uint16_t address);
    // Writes one byte and polls it until the write cycle is over (at most
    // 5 ms); the caller verifies.
    void WriteEepromByte(std::uint16_t address, std::uint8_t value);

private:
    // The tests' reach into the pieces (tests/support/kit_seam.h).
    friend class TKitSeam;

    // The transport and bus on the open port, at the given bit phase.
    void Attach(std::uint32_t delayUs, std::uint32_t readDelayUs);
    void StartUp();
    // The flash strategy for the chip found (FChip) on the transport.
    void PickFlash();
    // The sampling passes of the start-up.
    void Identification();
    void TakeNamedChip();
    // The signature read and the row it names.
    void Found(const TSignatureReading& reading);
    // The chip's lock scheme; raises "Zámek procesoru ... nelze <what>".
    const TLockScheme& LockScheme(const char* what) const;

    std::unique_ptr<TSPort> FPort;
    IIspTransport* FTransport = nullptr; // the device's own, owned by the port
    std::unique_ptr<TIspBus> FBus;
    std::unique_ptr<IFlashStrategy> FFlash;
    const TChipDescriptor* FChip = nullptr;
    std::string FProcessorName;
    IClock& FClock;
    bool FFastRequested = false;
    bool FHoldResetAtClose = false;
    bool FEnableAnswered = false;
    std::uint8_t FLastEnableAnswer = 0xFF;
    std::uint32_t FSignature = kIdleLineSignature;
    const TChipDescriptor* FNamed = nullptr;
};

// The cost of one line operation: median and 90th percentile, in
// microseconds, of timed samples.
struct TLineCost {
    double medianUs = 0;
    double p90Us = 0;
};
TLineCost SummariseLineCost(std::vector<double> samplesUs);

// Validates a "Prodleva" value; raises "Neplatná hodnota Prodleva: <value>".
std::uint32_t CheckedDelay(std::int64_t value);
// The same for "ProdlevaCteni" (the same range).
std::uint32_t CheckedReadDelay(std::int64_t value);

} // namespace kavro
