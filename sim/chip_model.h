#pragma once
// The simulated chips: one row per AT89 part the simulator models, with what
// sets it apart from the others (see sim_kit.h for the behaviour they share).

#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::sim {

// What an erased (or unprogrammed) byte reads, and what MISO idles at.
inline constexpr std::uint8_t kErased = 0xFF;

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

struct TChipModel {
    std::string_view Name;
    std::uint32_t FlashSize;
    TSpiMode Mode;
    std::uint32_t WriteCycleUs;  // byte write cycle: this many microseconds
    std::uint32_t WriteCycleOsc; // plus this many oscillator periods
    bool PageMode;
    TLockStyle Lock;
    std::uint32_t EepromSize; // 0: no data EEPROM
    bool Fuses;               // the fuse read instruction exists
    std::span<const TSignatureCell> Signature;
};

inline constexpr std::uint8_t kDefaultFuses = 0x0F;

// Every simulated chip; FindChipModel looks one up by name, ignoring case.
std::span<const TChipModel> ChipModels();
const TChipModel* FindChipModel(std::string_view name);

// Compares chip and kit names as the "sim:" texts take them: ignoring case.
bool NamesEqual(std::string_view a, std::string_view b);

} // namespace kavro::sim
