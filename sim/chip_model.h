#pragma once
// The simulated chips: one row per AT89 part the simulator models, with what
// sets it apart from the others (see sim_kit.h for the behaviour they share).

#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::sim {

// What an erased (or unprogrammed) byte reads, and what MISO idles at.
inline constexpr std::uint8_t kErased = 0xFF;

// The longest flash page. A page instruction's head is its opcode and the
// page's address bits 15-8, and bits 7-0 as well on a chip whose pages are
// shorter than this.
inline constexpr std::uint16_t kLargestPage = 256;

enum class TSpiMode : std::uint8_t { Mode0, Mode1 };

// One signature cell: a Read Signature instruction whose bytes 2 and 3 match
// (byte & mask) == value answers Value; any other address answers 0xFF.
struct TSignatureCell {
    std::uint8_t Byte2Mask;
    std::uint8_t Byte2;
    std::uint8_t Byte3Mask;
    std::uint8_t Byte3;
    std::uint8_t Value;
};

// How lock bits are written and read back (see sim_kit.h).
enum class TLockStyle : std::uint8_t {
    Modes, // S51 family: one mode per write, in order; read as programmed = 1
    Bits,  // S8253: any bits per write; read as programmed = 0
};

// The flash page instructions: none (unknown instructions); 0x30 (read) and
// 0x50 (write, each data byte in its own write cycle as it comes); or 0x30
// and a 0x50 whose data bytes fill a page buffer that is programmed when the
// instruction is complete, in one page write cycle.
enum class TPageInstructions : std::uint8_t { None, ReadAndWrite, ReadAndBufferedWrite };
// During a byte's write cycle, a read of that byte answers its MSB
// complemented (data polling), or the read is ignored like any other.
enum class TDataPolling : std::uint8_t { Complement, None };
// The fuse read 0x21, or none (an unknown instruction).
enum class TFuseInstruction : std::uint8_t { None, Read };

// Four-byte instructions, or the AT89S8252/S53's three: 0xAC 0x53 xx
// enable, 0xAC xxxxx100 xx erase, 0xAC LLLxx111 xx lock bits (LB1..LB3 in
// bits 7..5, 0 programs one), and code reads and writes with A12..A8 in
// byte 1's bits 7..3, A13 in bit 2, 01 read / 10 write in bits 1..0, A7..A0
// in byte 2 and the data in byte 3; the data EEPROM likewise with A10..A8
// in bits 5..3 and 101 / 110 below them. No signature, page, lock read or
// fuse instruction; the enable answers nothing.
enum class TProtocol : std::uint8_t { FourByte, ThreeByte };
// A flash byte write clears bits only (new = old AND data), or replaces the
// byte (its own erase is part of the write).
enum class TByteWrite : std::uint8_t { AndWithOld, Replace };
// What a read answers while a chip erase runs: nothing (ignored, 0xFF), or
// 0x00.
enum class TEraseReads : std::uint8_t { Ignored, Zero };

struct TChipModel {
    std::string_view Name;
    TProtocol Protocol = TProtocol::FourByte;
    TByteWrite ByteWrite = TByteWrite::AndWithOld;
    TEraseReads EraseReads = TEraseReads::Ignored;
    std::uint32_t MinPhaseOsc = 8; // shortest SCK high or low, oscillator periods
    std::uint32_t FlashSize;
    TSpiMode Mode;
    std::uint32_t WriteCycleUs;  // byte write cycle: this many microseconds
    std::uint32_t WriteCycleOsc; // plus this many oscillator periods
    TDataPolling Polling;
    std::uint32_t EraseUs; // chip erase busy time
    TPageInstructions Pages;
    std::uint16_t PageBytes;   // flash page, for the page instructions
    std::uint32_t PageWriteUs; // a buffered page write's cycle (0: none)
    TLockStyle Lock;
    std::uint32_t EepromSize;      // 0: no data EEPROM
    std::uint16_t EepromPageBytes; // its page (the page instructions are not modelled)
    TFuseInstruction Fuses;
    std::span<const TSignatureCell> Signature;
};

// The head of the chip's page instructions, in bytes.
inline std::uint16_t PageHeadBytes(const TChipModel& chip)
{
    return chip.PageBytes < kLargestPage ? 3 : 2;
}

inline constexpr std::uint8_t kDefaultFuses = 0x0F;

// Every simulated chip; FindChipModel looks one up by name, ignoring case.
std::span<const TChipModel> ChipModels();
const TChipModel* FindChipModel(std::string_view name);

// Compares chip and kit names as the "sim:" texts take them: ignoring case.
bool NamesEqual(std::string_view a, std::string_view b);

} // namespace kavro::sim
