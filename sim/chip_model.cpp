#include "sim/chip_model.h"

#include <algorithm>

namespace kavro::sim {

namespace {

constexpr std::uint32_t kEepromSize = 2 * 1024;

// Signature cells: the S51 family addresses its signature bytes with A5..A1
// in byte 2 and A0 in the top bit of byte 3; the S8253 by byte 3 alone.
constexpr TSignatureCell kSignature1E51[] = {
    {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x51}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
constexpr TSignatureCell kSignature1E52[] = {
    {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x52}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
constexpr TSignatureCell kSignature1E61[] = {
    {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x61}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
constexpr TSignatureCell kSignature1E62[] = {
    {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x62}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
constexpr TSignatureCell kSignature1E73[] = {{0x00, 0x00, 0xFF, 0x30, 0x1E}, {0x00, 0x00, 0xFF, 0x31, 0x73}};
// The AT89S2051/S4051 address their signature by byte 3 alone (byte 2 is
// taken as don't-care: uncertain, the peers always send 0 there).
constexpr TSignatureCell kSignature1E23[] = {
    {0x00, 0x00, 0xFF, 0x00, 0x1E}, {0x00, 0x00, 0xFF, 0x01, 0x23}, {0x00, 0x00, 0xFF, 0x02, 0xFF}};
constexpr TSignatureCell kSignature1E43[] = {
    {0x00, 0x00, 0xFF, 0x00, 0x1E}, {0x00, 0x00, 0xFF, 0x01, 0x43}, {0x00, 0x00, 0xFF, 0x02, 0xFF}};

constexpr TChipModel S51Family(std::string_view name, std::uint32_t flashSize,
                               std::span<const TSignatureCell> signature)
{
    return {.Name = name,
            .FlashSize = flashSize,
            .Mode = TSpiMode::Mode0,
            .WriteCycleUs = 400,
            .WriteCycleOsc = 64,
            .Polling = TDataPolling::Complement,
            .EraseUs = 500'000,
            .Pages = TPageInstructions::ReadAndWrite,
            .PageBytes = kLargestPage,
            .PageWriteUs = 0,
            .Lock = TLockStyle::Modes,
            .EepromSize = 0,
            .EepromPageBytes = 0,
            .Fuses = TFuseInstruction::None,
            .Signature = signature};
}

// The 20-pin AT89S2051/S4051, from peers' code (no data sheet was found), all
// uncertain: SPI mode 1 (the one peer that clocks a single mode clocks mode
// 1, and the others' edge-neutral clocking suits it), 32-byte pages filled
// into a buffer and programmed in 4 ms (both peers wait 5 ms), a byte write
// cycle of 2 ms (peers wait 3 ms, 5.5 ms or poll), an erase of 32 ms (peers
// wait 10 ms to 500 ms), no data polling, lock bits written all at once
// and read as programmed = 0, no fuse read modelled.
constexpr TChipModel X051Family(std::string_view name, std::uint32_t flashSize,
                                std::span<const TSignatureCell> signature)
{
    return {.Name = name,
            .FlashSize = flashSize,
            .Mode = TSpiMode::Mode1,
            .WriteCycleUs = 2'000,
            .WriteCycleOsc = 0,
            .Polling = TDataPolling::None,
            .EraseUs = 32'000,
            .Pages = TPageInstructions::ReadAndBufferedWrite,
            .PageBytes = 32,
            .PageWriteUs = 4'000,
            .Lock = TLockStyle::Bits,
            .EepromSize = 0,
            .EepromPageBytes = 0,
            .Fuses = TFuseInstruction::None,
            .Signature = signature};
}

// The AT89S8252 and AT89S53 from their data sheets: three-byte instructions,
// a byte write that erases the byte itself, data polling, an erase of about
// 16 ms during which reads answer 0x00, SCK high and low at least 24
// oscillator periods. The write cycle "typically" 2.5 ms at 5 V (no maximum
// given).
constexpr TChipModel S8252Family(std::string_view name, std::uint32_t flashSize, std::uint32_t eepromSize)
{
    return {.Name = name,
            .Protocol = TProtocol::ThreeByte,
            .ByteWrite = TByteWrite::Replace,
            .EraseReads = TEraseReads::Zero,
            .MinPhaseOsc = 24,
            .FlashSize = flashSize,
            .Mode = TSpiMode::Mode0,
            .WriteCycleUs = 2'500,
            .WriteCycleOsc = 0,
            .Polling = TDataPolling::Complement,
            .EraseUs = 16'000,
            .Pages = TPageInstructions::None,
            .PageBytes = 0,
            .PageWriteUs = 0,
            .Lock = TLockStyle::Bits,
            .EepromSize = eepromSize,
            .EepromPageBytes = 0,
            .Fuses = TFuseInstruction::None,
            .Signature = {}};
}

// The S8253 at its data sheet: erase within 9 ms, 64-byte code pages written
// through a page buffer within 4.5 ms. Its byte write cycle of 4 ms is the
// data sheet's typical figure, not a maximum (uncertain).
constexpr TChipModel kChips[] = {
    S51Family("AT89S51", 4 * 1024, kSignature1E51),
    S51Family("AT89S52", 8 * 1024, kSignature1E52),
    S51Family("AT89LS51", 4 * 1024, kSignature1E61),
    S51Family("AT89LS52", 8 * 1024, kSignature1E62),
    {.Name = "AT89S8253",
     .FlashSize = 12 * 1024,
     .Mode = TSpiMode::Mode1,
     .WriteCycleUs = 4000,
     .WriteCycleOsc = 0,
     .Polling = TDataPolling::Complement,
     .EraseUs = 9'000,
     .Pages = TPageInstructions::ReadAndBufferedWrite,
     .PageBytes = 64,
     .PageWriteUs = 4'500,
     .Lock = TLockStyle::Bits,
     .EepromSize = kEepromSize,
     .EepromPageBytes = 32,
     .Fuses = TFuseInstruction::Read,
     .Signature = kSignature1E73},
    X051Family("AT89S2051", 2 * 1024, kSignature1E23),
    X051Family("AT89S4051", 4 * 1024, kSignature1E43),
    S8252Family("AT89S8252", 8 * 1024, kEepromSize),
    S8252Family("AT89S53", 12 * 1024, 0),
};

} // namespace

bool NamesEqual(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::span<const TChipModel> ChipModels()
{
    return kChips;
}

const TChipModel* FindChipModel(std::string_view name)
{
    for (const TChipModel& chip : kChips)
        if (NamesEqual(chip.Name, name))
            return &chip;
    return nullptr;
}

} // namespace kavro::sim
