#include "link/chip_table.h"

namespace kavro {

namespace {

// The S51 family: one mode per instruction, LB1..LB3 in answer bits 2..4
// reading 1 when programmed. The AT89S8253 follows its data sheet as peers
// read it: the bit positions in both instructions and the read polarity are
// not confirmed on silicon.
constexpr TLockScheme kLockModes{true, 2, true, false};
constexpr TLockScheme kLockBits8253{false, 0, false, true};

// A signature read sends the byte's index second and an address third: the
// S51 family takes the index alone (address 0), the AT89S8253 keeps its
// first two bytes at 0x30 and 0x31. Byte write cycles: 400 us
// and 64 oscillator periods on the S51 family (over at every crystal from
// 3 MHz up after 425 us); about 4 ms on the AT89S8253 (uncertain). Its page
// sizes (64-byte flash pages, 32-byte EEPROM pages) are those of its data
// sheet; its page instructions differ from the S51 family's and are not used.
constexpr TChipDescriptor kChips[] = {
    {"AT89S51", 0x1E5106, 4 * 1024, 256, true, true, {0x00, 0x00, 0x00}, kLockModes, false, 0, 0, 425, true},
    {"AT89S52", 0x1E5206, 8 * 1024, 256, true, true, {0x00, 0x00, 0x00}, kLockModes, false, 0, 0, 425, true},
    {"AT89LS51", 0x1E6106, 4 * 1024, 256, true, true, {0x00, 0x00, 0x00}, kLockModes, false, 0, 0, 425, true},
    {"AT89LS52", 0x1E6206, 8 * 1024, 256, true, true, {0x00, 0x00, 0x00}, kLockModes, false, 0, 0, 425, true},
    {"AT89S8253", 0x1E73FF, 12 * 1024, 64, false, false, {0x30, 0x31, 0x00}, kLockBits8253, true, 2 * 1024, 32,
     4000, false},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

std::span<const TChipDescriptor> ChipTable()
{
    return kChips;
}

const TChipDescriptor* FindChip(std::uint32_t signature)
{
    for (const TChipDescriptor& chip : kChips)
        if (chip.signature == signature)
            return &chip;
    return nullptr;
}

const TChipDescriptor* FindChipNamed(std::string_view name)
{
    for (const TChipDescriptor& chip : kChips)
        if (chip.name == name)
            return &chip;
    return nullptr;
}

std::array<std::uint8_t, 3> SignatureAddressesFor(bool sampleEarly)
{
    for (const TChipDescriptor& chip : kChips)
        if (chip.sampleEarly == sampleEarly)
            return chip.signatureAddress;
    return {0x00, 0x00, 0x00};
}

std::string ChipNamesWhere(bool (*pick)(const TChipDescriptor&))
{
    constexpr std::size_t kEnding = 2;
    std::string names;
    std::string_view family; // the name before its ending, of the last name written
    for (const TChipDescriptor& chip : kChips) {
        if (!pick(chip))
            continue;
        const std::string_view name = chip.name;
        const std::string_view stem = name.substr(0, name.size() > kEnding ? name.size() - kEnding : 0);
        if (!family.empty() && stem == family) {
            names += "/";
            names += name.substr(stem.size());
            continue;
        }
        if (!names.empty())
            names += ", ";
        names += name;
        family = stem;
    }
    return names;
}

std::string ProcessorNameFor(std::uint32_t signature)
{
    if (const TChipDescriptor* chip = FindChip(signature))
        return std::string(chip->name);
    std::string name = "0x";
    for (int shift = 20; shift >= 0; shift -= 4)
        name += kHexDigits[(signature >> shift) & 0xF];
    return name;
}

std::int32_t FlashSizeFor(const std::string& processorName)
{
    const TChipDescriptor* chip = FindChipNamed(processorName);
    return chip != nullptr ? chip->flashSize : 0;
}

bool FastModeFor(const std::string& processorName)
{
    const TChipDescriptor* chip = FindChipNamed(processorName);
    return chip != nullptr && chip->pageMode;
}

} // namespace kavro
