#pragma once
// The chips KAVRO knows, one row each. Adding a chip is adding its row here
// (and its model to the simulator); everything chip-specific in the link,
// and every list of chips shown to the user, comes from this table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

// Flash pages are at most this long. A page of this length is addressed by
// its address bits 15-8 alone (the page instructions' head is two bytes); a
// shorter page by bits 7-0 as well (a head of three).
inline constexpr std::int32_t kLargestFlashPage = 256;

// How a chip takes and reports its lock bits LB1..LB3 (mode 2 = LB1,
// mode 3 = LB1 LB2, mode 4 = all three).
enum class TLockWrite : std::uint8_t {
    OneModeEach,   // one instruction per mode, 0xE0 | (mode - 1), in order
    AllBitsAtOnce, // one instruction carrying every bit, 0xE0 | LB3 LB2 LB1, a 0 programming a bit
};
enum class TLockRead : std::uint8_t {
    ProgrammedReadsOne,
    ProgrammedReadsZero,
    // No serial lock read at all (the AT89S8252/S53): a write can only be
    // sent, never checked, and no lock mode is ever reported.
    NotReadable,
};
enum class TCertainty : std::uint8_t {
    Confirmed,
    Uncertain, // from sources not confirmed on silicon
};

struct TLockScheme {
    TLockWrite write;
    int readShift; // where LB1 sits in the 0x24 answer; LB2 and LB3 follow
    TLockRead read;
    TCertainty certainty;
};

// When the chip takes the data line and shifts its answer, and so when the
// link reads that answer: before the clock pulse (SPI mode 0: the chip
// samples on the rising edge and shifts after the falling one), after it
// (mode 1: shifts on the rising edge, samples on the falling one), or while
// the clock is high, which suits a chip of either mode (the data line is set
// with the clock low and held through both edges on every path).
enum class TSamplePhase : std::uint8_t { BeforePulse, AfterPulse, DuringPulse };

// The flash reads fast mode relies on: the page read (0x30 and the page's
// address, then a page of answers), with or without data polling on byte
// writes (without it, fast mode waits each byte's longest write cycle out).
enum class TFlashRead : std::uint8_t { Bytes, Pages, PagesAndPolling };

// How fast mode writes whole pages with the 0x50 page write (its head, then
// the page's data bytes): not at all; programming the data bytes one at a
// time, each in its own byte write cycle started when its last bit is in (a
// byte that completes while the previous one's cycle runs may be lost); or
// into a page buffer the chip programs in one page write cycle once the
// instruction is complete.
enum class TFlashPageWrite : std::uint8_t { None, ByteCycles, Buffered };

enum class TFuseRead : std::uint8_t {
    None,
    LowNibble, // 0x21 answers them in its low nibble
};

// When a signature read in a phase that names no row sends the start-up on to
// the next phase.
enum class TNextPhase : std::uint8_t {
    Never,           // the reading stands
    OnOddLastByte,   // an odd last byte: an idle line, or a chip of a later
                     // phase read in this one
    OnUnknownAnswer, // anything but all ones or all zeros (no chip, or a
                     // chip that hides its signature, stays here)
};

// The chip's serial instructions: four bytes each (the S51 family and the
// later parts), or the AT89S8252/S53's three, with the high address bits
// inside the first byte and no signature, page, lock read or fuse
// instructions.
enum class TInstructionSet : std::uint8_t { FourByte, ThreeByte };

// How the chip becomes known: by its signature at start-up, or only by the
// user naming it (a chip without a serial signature).
enum class TIdentifiedBy : std::uint8_t { Signature, UserNaming };

// Bytes 2 and 3 of a signature read (0x28 high low xx).
struct TSignatureAddress {
    std::uint8_t high;
    std::uint8_t low;
    bool operator==(const TSignatureAddress&) const = default;
};
using TSignaturePlace = std::array<TSignatureAddress, 3>;

struct TChipDescriptor {
    std::string_view name;
    TInstructionSet instructions = TInstructionSet::FourByte;
    TIdentifiedBy identifiedBy = TIdentifiedBy::Signature;
    // The shortest bit phase the chip takes, in microseconds, at the slowest
    // crystal its data sheet names (0: the link's own rules suffice).
    std::uint32_t minBitPhaseUs = 0;
    std::uint32_t signature; // the three signature bytes, first in bits 23-16
    // Where the chip keeps its three signature bytes, in the order read.
    TSignaturePlace signaturePlace;
    TSamplePhase phase;
    // The start-up reads the signature in each phase in turn, in the order
    // the phases first appear in the table, until a reading names a row; a
    // reading in this chip's phase that names none goes on to the next
    // phase as this says.
    TNextPhase nextPhase;
    std::int32_t flashSize;     // bytes
    std::int32_t flashPageSize; // bytes of a flash page (page reads and writes)
    TFlashRead flashRead;
    TFlashPageWrite pageWrite;
    // Where the chip's write and erase times come from. Uncertain (peers'
    // waits, no data sheet): byte writes end when the byte reads back as
    // written (polled, with a limit), the erase waits the longest any source
    // gives and programming is entered afresh after it, whatever the mode.
    TCertainty timing;
    // The longest a byte write cycle lasts at any crystal the chip runs on,
    // in microseconds.
    std::uint32_t byteWriteUs;
    // The longest a buffered page write cycle lasts, in microseconds (0:
    // no buffered page write).
    std::uint32_t pageWriteUs;
    // Fast mode's wait after a chip erase, in milliseconds (the default
    // mode waits 500 ms on every chip).
    std::uint32_t fastEraseMs;
    std::optional<TLockScheme> lock; // none: no lock instructions known
    TFuseRead fuses;
    std::int32_t eepromSize;     // data EEPROM bytes; 0: none
    std::int32_t eepromPageSize; // its page (the page instructions are not used)
};

// All ones (an idle data line) or all zeros (a line stuck at 0): no
// signature was read.
inline constexpr std::uint32_t kIdleLineSignature = 0xFFFFFF;  // MISO never pulled low
inline constexpr std::uint32_t kStuckLineSignature = 0x000000; // MISO stuck low
inline constexpr bool SignatureReadsNothing(std::uint32_t signature)
{
    return signature == kIdleLineSignature || signature == kStuckLineSignature;
}

// Whether fast mode works on a chip: its page reads.
constexpr bool FastModeOn(const TChipDescriptor& chip)
{
    return chip.flashRead != TFlashRead::Bytes;
}

using TChipTable = std::span<const TChipDescriptor>;

TChipTable ChipTable();
// The row of a signature; nullptr for a chip KAVRO does not know.
const TChipDescriptor* FindChip(std::uint32_t signature, TChipTable table = ChipTable());
// The row of a chip name (as ProcessorName gives it); nullptr when unknown.
const TChipDescriptor* FindChipNamed(std::string_view name, TChipTable table = ChipTable());

// The names of the rows a test picks, for the user: joined with ", ", and
// names that differ only in their last two characters written once with
// both endings ("AT89S51/52, AT89LS51/52").
std::string ChipNamesWhere(bool (*pick)(const TChipDescriptor&));

// Why the lock of a known chip without a lock scheme is refused, as a text
// to append to the refusal (": ..."); empty for any other chip.
std::string LockRefusalReason(const TChipDescriptor* chip);

// Name for a signature: the chip's name, or "0x" and six upper-case
// hexadecimal digits.
std::string ProcessorNameFor(std::uint32_t signature);
// Flash size in bytes for a chip name; 0 when unknown.
std::int32_t FlashSizeFor(const std::string& processorName);
// Whether fast mode works on a chip name (the page-mode chips); false when
// unknown.
bool FastModeFor(const std::string& processorName);

} // namespace kavro
