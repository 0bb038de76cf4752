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

// How a chip takes and reports its lock bits LB1..LB3 (mode 2 = LB1,
// mode 3 = LB1 LB2, mode 4 = all three).
struct TLockScheme {
    // true: one instruction per mode, 0xE0 | (mode - 1), in order; false: one
    // instruction carrying every bit, 0xE0 | LB3 LB2 LB1.
    bool stepwise;
    int readShift;           // where LB1 sits in the 0x24 answer; LB2 and LB3 follow
    bool programmedReadsOne; // the read polarity
    bool uncertain;          // from sources not confirmed on silicon
};

struct TChipDescriptor {
    std::string_view name;
    std::uint32_t signature; // the three signature bytes, first in bits 23-16
    std::int32_t flashSize;  // bytes
    std::int32_t pageSize;   // bytes of a flash page
    // The S51 family's 256-byte page read (0x30) and byte data polling,
    // which fast mode relies on.
    bool pageMode;
    // The data line is read before the clock pulse (SPI mode 0) rather than
    // after it (mode 1).
    bool sampleEarly;
    // The third byte of each of the three signature reads (the second is
    // the byte's index).
    std::array<std::uint8_t, 3> signatureAddress;
    std::optional<TLockScheme> lock; // none: no lock instructions known
    bool fuses;                      // the 0x21 fuse read exists
    std::int32_t eepromSize;         // data EEPROM bytes; 0: none
    std::int32_t eepromPageSize;     // its page (the page instructions are not used)
    // The longest a byte write cycle lasts at any crystal the chip runs on,
    // in microseconds.
    std::uint32_t byteWriteUs;
    // The 0x50 page write (address bits 15-8, then the page's data bytes),
    // which programs the data bytes one at a time, each in its own byte
    // write cycle started when its last bit is in: a byte that completes
    // while the previous one's cycle runs may be lost.
    bool pageWrite;
};

std::span<const TChipDescriptor> ChipTable();
// The row of a signature; nullptr for a chip KAVRO does not know.
const TChipDescriptor* FindChip(std::uint32_t signature);
// The row of a chip name (as ProcessorName gives it); nullptr when unknown.
const TChipDescriptor* FindChipNamed(std::string_view name);

// The third bytes of the signature reads in a sampling phase: as the chips
// read in that phase address their signature (0 when none does).
std::array<std::uint8_t, 3> SignatureAddressesFor(bool sampleEarly);

// The names of the rows a test picks, for the user: joined with ", ", and
// names that differ only in their last two characters written once with
// both endings ("AT89S51/52, AT89LS51/52").
std::string ChipNamesWhere(bool (*pick)(const TChipDescriptor&));

// Name for a signature: the chip's name, or "0x" and six upper-case
// hexadecimal digits.
std::string ProcessorNameFor(std::uint32_t signature);
// Flash size in bytes for a chip name; 0 when unknown.
std::int32_t FlashSizeFor(const std::string& processorName);
// Whether fast mode works on a chip name (the page-mode chips); false when
// unknown.
bool FastModeFor(const std::string& processorName);

} // namespace kavro
