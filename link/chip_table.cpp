#include "link/chip_table.h"

#include <algorithm>

namespace kavro {

namespace {

// The S51 family: one mode per instruction, LB1..LB3 in answer bits 2..4
// reading 1 when programmed. The AT89S8253 follows its data sheet as peers
// read it: the bit positions in both instructions and the read polarity are
// not confirmed on silicon.
constexpr TLockScheme kLockModes{.write = TLockWrite::OneModeEach,
                                 .readShift = 2,
                                 .read = TLockRead::ProgrammedReadsOne,
                                 .certainty = TCertainty::Confirmed};
constexpr TLockScheme kLockBits8253{.write = TLockWrite::AllBitsAtOnce,
                                    .readShift = 0,
                                    .read = TLockRead::ProgrammedReadsZero,
                                    .certainty = TCertainty::Uncertain};

// The AT89S8252/S53 from their data sheets: every bit in one instruction
// (the three-byte set's own encoding, a 0 programming a bit), and no serial
// read: the data sheets say their state "can only be verified indirectly".
constexpr TLockScheme kLockBits8252{.write = TLockWrite::AllBitsAtOnce,
                                    .readShift = 0,
                                    .read = TLockRead::NotReadable,
                                    .certainty = TCertainty::Confirmed};

// A signature read sends an address in its second and third bytes: the S51
// family takes the byte's index alone in the second, the AT89S8253 keeps its
// first two bytes at 0x30 and 0x31 (the index still in the second byte).
constexpr TSignaturePlace kSignatureS51{{{0x00, 0x00}, {0x01, 0x00}, {0x02, 0x00}}};
constexpr TSignaturePlace kSignature8253{{{0x00, 0x30}, {0x01, 0x31}, {0x02, 0x00}}};
// The AT89S2051/S4051 take the index in the third byte (peers agree; no data
// sheet was found).
constexpr TSignaturePlace kSignatureX051{{{0x00, 0x00}, {0x00, 0x01}, {0x00, 0x02}}};

// The S51 family, read before the clock pulse, ends its signature in 0x06;
// an odd last byte (0xFF from an idle line, or the AT89S8253's own 0xFF,
// read in the wrong phase) sends the start-up on to the phase after the
// pulse.
// Byte write cycles: 400 us and 64 oscillator periods on the S51 family (over
// at every crystal from 3 MHz up after 425 us).
constexpr TChipDescriptor S51Family(std::string_view name, std::uint32_t signature, std::int32_t flashSize)
{
    return {.name = name,
            .signature = signature,
            .signaturePlace = kSignatureS51,
            .phase = TSamplePhase::BeforePulse,
            .nextPhase = TNextPhase::OnOddLastByte,
            .flashSize = flashSize,
            .flashPageSize = kLargestFlashPage,
            .flashRead = TFlashRead::PagesAndPolling,
            .pageWrite = TFlashPageWrite::ByteCycles,
            .timing = TCertainty::Confirmed,
            .byteWriteUs = 425,
            .pageWriteUs = 0,
            .fastEraseMs = 500,
            .lock = kLockModes,
            .fuses = TFuseRead::None,
            .eepromSize = 0,
            .eepromPageSize = 0};
}

// The AT89S8253 at its data sheet: erase within 9 ms (fast mode waits 15), a
// page buffer of 64 bytes programmed within 4.5 ms (waited 5), page reads of
// 64 bytes, 32-byte EEPROM pages (their instructions are not used). Its byte
// write cycle, "typically" under 4 ms, has no maximum there (uncertain): 4 ms
// as before, and no data polling is relied on. A reading after the clock
// pulse that names no chip but is not all ones or zeros goes on to the phase
// while the clock is high (the AT89S2051/S4051); an idle line stays here.
// The 20-pin AT89S2051/S4051, from peers' code alone (no data sheet was
// found), so everything here is uncertain and every choice the slower,
// checked one: read while the clock is high (right for a chip of either SPI
// mode), the signature's third byte 0xFF from one source, 32-byte pages
// (two sources) written into a page buffer that both peers fill at once and
// then wait 5 ms for, and read back whole; byte writes polled until they read
// back (the write cycle is not known; 5.5 ms the longest peer's wait), the
// erase 500 ms (the longest wait any source gives). The lock bits' meaning
// is not known: no lock scheme, so lock writes are refused; the fuses are
// never read or written.
constexpr TChipDescriptor X051Family(std::string_view name, std::uint32_t signature, std::int32_t flashSize)
{
    return {.name = name,
            .signature = signature,
            .signaturePlace = kSignatureX051,
            .phase = TSamplePhase::DuringPulse,
            .nextPhase = TNextPhase::Never,
            .flashSize = flashSize,
            .flashPageSize = 32,
            .flashRead = TFlashRead::Pages,
            .pageWrite = TFlashPageWrite::Buffered,
            .timing = TCertainty::Uncertain,
            .byteWriteUs = 5500,
            .pageWriteUs = 5000,
            .fastEraseMs = 500,
            .lock = std::nullopt,
            .fuses = TFuseRead::None,
            .eepromSize = 0,
            .eepromPageSize = 0};
}

// The AT89S8252 and AT89S53 from their data sheets: three-byte instructions
// and no serial signature, so the user names them; SCK below 1/40 of the
// crystal, at the slowest the data sheets name (3 MHz): 8 us phases. A byte
// write erases the byte itself; its cycle is "typically" under 2.5 ms (10 ms
// at 2.7 V) with no maximum, so each byte is read back until it is written.
// The erase (about 16 ms) is waited 500 ms and programming entered afresh.
// The lock bits are written, but cannot be read back serially: a lock write
// is reported as sent and unchecked, never as set.
constexpr TChipDescriptor S8252Family(std::string_view name, std::int32_t flashSize, std::int32_t eepromSize)
{
    return {.name = name,
            .instructions = TInstructionSet::ThreeByte,
            .identifiedBy = TIdentifiedBy::UserNaming,
            .minBitPhaseUs = 8,
            .signature = 0,
            .signaturePlace = {},
            .phase = TSamplePhase::BeforePulse,
            .nextPhase = TNextPhase::Never,
            .flashSize = flashSize,
            .flashPageSize = 0,
            .flashRead = TFlashRead::Bytes,
            .pageWrite = TFlashPageWrite::None,
            .timing = TCertainty::Uncertain,
            .byteWriteUs = 10'000,
            .pageWriteUs = 0,
            .fastEraseMs = 500,
            .lock = kLockBits8252,
            .fuses = TFuseRead::None,
            .eepromSize = eepromSize,
            .eepromPageSize = 0};
}

constexpr TChipDescriptor kChips[] = {
    S51Family("AT89S51", 0x1E5106, 4 * 1024),
    S51Family("AT89S52", 0x1E5206, 8 * 1024),
    S51Family("AT89LS51", 0x1E6106, 4 * 1024),
    S51Family("AT89LS52", 0x1E6206, 8 * 1024),
    {.name = "AT89S8253",
     .signature = 0x1E73FF,
     .signaturePlace = kSignature8253,
     .phase = TSamplePhase::AfterPulse,
     .nextPhase = TNextPhase::OnUnknownAnswer,
     .flashSize = 12 * 1024,
     .flashPageSize = 64,
     .flashRead = TFlashRead::Pages,
     .pageWrite = TFlashPageWrite::Buffered,
     .timing = TCertainty::Confirmed,
     .byteWriteUs = 4000,
     .pageWriteUs = 5000,
     .fastEraseMs = 15,
     .lock = kLockBits8253,
     .fuses = TFuseRead::LowNibble,
     .eepromSize = 2 * 1024,
     .eepromPageSize = 32},
    X051Family("AT89S2051", 0x1E23FF, 2 * 1024),
    X051Family("AT89S4051", 0x1E43FF, 4 * 1024),
    S8252Family("AT89S8252", 8 * 1024, 2 * 1024),
    S8252Family("AT89S53", 12 * 1024, 0),
};

static_assert(std::ranges::all_of(kChips, [](const TChipDescriptor& chip) {
    if (!FastModeOn(chip) && chip.pageWrite == TFlashPageWrite::None)
        return chip.flashPageSize == 0 || kLargestFlashPage % chip.flashPageSize == 0;
    return chip.flashPageSize > 0 && chip.flashPageSize <= kLargestFlashPage &&
           kLargestFlashPage % chip.flashPageSize == 0 && chip.flashSize % chip.flashPageSize == 0;
}));

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

TChipTable ChipTable()
{
    return kChips;
}

const TChipDescriptor* FindChip(std::uint32_t signature, TChipTable table)
{
    for (const TChipDescriptor& chip : table)
        if (chip.identifiedBy == TIdentifiedBy::Signature && chip.signature == signature)
            return &chip;
    return nullptr;
}

const TChipDescriptor* FindChipNamed(std::string_view name, TChipTable table)
{
    for (const TChipDescriptor& chip : table)
        if (chip.name == name)
            return &chip;
    return nullptr;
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

std::string LockRefusalReason(const TChipDescriptor* chip)
{
    if (chip == nullptr || chip->lock)
        return {};
    return ": jak se jeho zámek zapisuje a čte, není ověřeno";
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
    return chip != nullptr && FastModeOn(*chip);
}

} // namespace kavro
