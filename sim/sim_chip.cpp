// The chip's side of the simulated kit: the serial interface's framing on the
// clock edges, the instruction set and what each instruction does.
#include "sim/sim_kit.h"

#include <algorithm>

namespace kavro::sim {

namespace {

// Plays the chip's part of the serial interface. Clock edges shift bits in and out, eight bits
// make a byte, and the byte handlers decode the instruction, prepare the answer that the next
// eight clocks send, and complete the frame when its length is reached. Completion executes the
// instruction and records its outcome, then framing starts afresh without RST having to move. The
// memories, lock bits and the end of the busy time are shared state, and time always comes in as a
// parameter from the edge that caused the work.
constexpr std::uint16_t kFrameBytes = 4;
constexpr std::uint8_t kEnableAnswer = 0x69;
constexpr std::uint8_t kLockWriteMask = 0x07;
constexpr std::uint8_t kLockNoWrites = 0x01; // LB1
constexpr std::uint8_t kLockNoReads = 0x02;  // LB2

// What a chip model must have for a table row to apply to it; Supports gives the test for each
// value.
enum class TFeature : std::uint8_t { Always, PageMode, LockModes, LockBits, Eeprom, Fuses };

// Byte 1 and byte 2 select the instruction.
struct TOpcode {
    std::uint8_t Byte1;
    std::uint8_t Byte2Mask;
    std::uint8_t Byte2;
    TFeature Feature;
    bool Paged; // a page instruction: a head and a page of data bytes
    TInstruction Kind;
};

// The first row that matches and is supported wins. A mask of 0x00 lets byte 2 be anything, since
// it then carries address bits; mask 0xE0 with 0x80 accepts 0x80 to 0x9F. The two lock rows
// overlap, 0xE0 to 0xE3 and 0xE0 to 0xE7, but need different lock styles, so a chip can only reach
// one of them.
constexpr TOpcode kOpcodes[] = {
    {0xAC, 0xFF, 0x53, TFeature::Always, false, TInstruction::ProgrammingEnable},
    {0xAC, 0xE0, 0x80, TFeature::Always, false, TInstruction::ChipErase},
    {0xAC, 0xFC, 0xE0, TFeature::LockModes, false, TInstruction::WriteLockBits},
    {0xAC, 0xF8, 0xE0, TFeature::LockBits, false, TInstruction::WriteLockBits},
    {0x24, 0x00, 0x00, TFeature::Always, false, TInstruction::ReadLockBits},
    {0x21, 0x00, 0x00, TFeature::Fuses, false, TInstruction::ReadFuses},
    {0xA0, 0x00, 0x00, TFeature::Eeprom, false, TInstruction::ReadEeprom},
    {0xC0, 0x00, 0x00, TFeature::Eeprom, false, TInstruction::WriteEeprom},
    {0x28, 0x00, 0x00, TFeature::Always, false, TInstruction::ReadSignature},
    {0x20, 0x00, 0x00, TFeature::Always, false, TInstruction::ReadByte},
    {0x40, 0x00, 0x00, TFeature::Always, false, TInstruction::WriteByte},
    {0x30, 0x00, 0x00, TFeature::PageMode, true, TInstruction::ReadPage},
    {0x50, 0x00, 0x00, TFeature::PageMode, true, TInstruction::WritePage},
};

bool Supports(const TChipModel& chip, TFeature feature)
{
    switch (feature) {
    case TFeature::Always:
        return true;
    case TFeature::PageMode:
        return chip.Pages != TPageInstructions::None;
    case TFeature::LockModes:
        return chip.Lock == TLockStyle::Modes;
    case TFeature::LockBits:
        return chip.Lock == TLockStyle::Bits;
    case TFeature::Eeprom:
        return chip.EepromSize > 0;
    case TFeature::Fuses:
        return chip.Fuses == TFuseInstruction::Read;
    }
    return false;
}

// Reads are judged when their answer is fetched, before the frame ends, so both BeginAnswer and
// Execute need this distinction. A new read instruction must be added here as well as to the
// table.
bool IsRead(TInstruction kind)
{
    switch (kind) {
    case TInstruction::ReadByte:
    case TInstruction::ReadSignature:
    case TInstruction::ReadLockBits:
    case TInstruction::ReadPage:
    case TInstruction::ReadFuses:
    case TInstruction::ReadEeprom:
        return true;
    default:
        return false;
    }
}

} // namespace

// Drops a partly received instruction without recording it. The enable flag and the busy time are
// not touched: RstFell withdraws the enable, while a running write cycle goes on through a change
// of RST.
void TSimKit::ResetFraming()
{
    FShiftIn = 0;
    FBitCount = 0;
    FByteIndex = 0;
    FFrameLength = kFrameBytes;
    FKind = TInstruction::Unknown;
    FOutByte = kErased;
    FMiso = true;
    FMisoShiftNs = -1;
}

void TSimKit::RisingEdge(std::int64_t now)
{
    // Pulses are counted even with RST low or the socket empty; the timing rules and the shifting
    // need both.
    ++FClockPulses;
    if (FRst && FPresent) {
        // The first rise after RST is held to the setup time instead of the shorter phase limit.
        // Its low time starts at the RST rise, or at the last fall if SCK was still high then and
        // fell later.
        if (!FSetupChecked) {
            FSetupChecked = true;
            const std::int64_t lowSince = FFellInSession ? std::max(FRstRiseNs, FLastFallNs) : FRstRiseNs;
            if (now - lowSince < FSetupNs)
                ++FSetupViolations;
        } else if (now - FLastFallNs < FMinPhaseNs) {
            ++FShortPulses;
        }
        FRoseInSession = true;
        if (FChip.Mode == TSpiMode::Mode0) {
            CheckMosiSetup(now);
            TakeBit(now);
        } else {
            ShiftMiso(now);
        }
    }
    FLastRiseNs = now;
}

void TSimKit::FallingEdge(std::int64_t now)
{
    if (FRst && FPresent) {
        // A high phase that began before RST rose is not measured, since the session has seen no
        // rise to measure from.
        if (FRoseInSession && now - FLastRiseNs < FMinPhaseNs)
            ++FShortPulses;
        FFellInSession = true;
        if (FChip.Mode == TSpiMode::Mode0) {
            // In Mode0 the rise samples MOSI and the fall moves MISO on; Mode1 swaps the two. A
            // Mode1 fall before the first rise is skipped, as it would take a bit that no rise had
            // begun.
            ShiftMiso(now);
        } else if (FRoseInSession) {
            CheckMosiSetup(now);
            TakeBit(now);
        }
    }
    FLastFallNs = now;
}

// A violation is only counted; the bit is still taken with the level that stands on MOSI.
void TSimKit::CheckMosiSetup(std::int64_t now)
{
    if (now - FMosiChangeNs < FMinPhaseNs)
        ++FMosiSetupViolations;
}

void TSimKit::ShiftMiso(std::int64_t now)
{
    // Bits leave MSB first. FBitCount is the number of bits already taken of the current byte, so
    // after a complete byte it is 0 and bit 7 of the newly prepared answer goes out.
    FMiso = (FOutByte >> (7 - FBitCount)) & 1;
    FMisoShiftNs = now;
}

void TSimKit::TakeBit(std::int64_t now)
{
    // The shift register needs no clearing between bytes, because eight shifts push the previous
    // byte out of its eight bits.
    FShiftIn = static_cast<std::uint8_t>(FShiftIn << 1 | (FMosi ? 1 : 0));
    if (++FBitCount < 8)
        return;
    FBitCount = 0;
    ByteReceived(FShiftIn, now);
}

// The address is complete after the second byte, so a read's answer is fetched there and sent
// during the third. Data goes into FFrame[3], where Execute looks for it on either protocol.
// Unknown instructions also last three bytes.
void TSimKit::ThreeByteReceived(std::uint8_t value, std::int64_t now)
{
    const std::uint16_t index = FByteIndex++;
    FOutByte = kErased;
    if (index == 0) {
        FFrame = {value, 0x00, 0x00, 0x00};
    } else if (index == 1) {
        FFrame[1] = value;
        DecodeThreeByte();
        FFrameLength = 3;
        if (IsRead(FKind))
            FOutByte = BeginAnswer(now);
    } else {
        FFrame[3] = value;
    }
    if (FByteIndex == FFrameLength)
        Complete(now);
}

// Rewrites the frame into the four-byte layout, high address in FFrame[1] and low in FFrame[2], so
// that BeginAnswer and Execute need not know the protocol.
void TSimKit::DecodeThreeByte()
{
    const std::uint8_t first = FFrame[0];
    const std::uint8_t second = FFrame[1];
    FKind = TInstruction::Unknown;
    if (first == 0xAC) {
        if (second == 0x53) {
            FKind = TInstruction::ProgrammingEnable;
        } else if ((second & 0x07) == 0x04) {
            FKind = TInstruction::ChipErase;
        } else if ((second & 0x07) == 0x07) {
            // For example 0x67 has only bit 7 clear and becomes 0xE6, whose single 0 in the low
            // three bits stands for LB1.
            FKind = TInstruction::WriteLockBits;
            // A 0 in bits 7, 6, 5 programs LB1, LB2, LB3: kept as the
            // four-byte set carries them (LB3 LB2 LB1 in bits 2..0).
            FFrame[1] = static_cast<std::uint8_t>(0xE0 | (second >> 7 & 1) | (second >> 5 & 2) | (second >> 3 & 4));
        }
        return;
    }
    const std::uint8_t kind = first & 0x03;
    if (kind != 0x01 && kind != 0x02)
        return;
    const bool read = kind == 0x01;
    std::uint32_t address = 0;
    // On a chip with EEPROM, bit 2 set with bits 7 and 6 clear selects the EEPROM, so this test
    // must precede the code branch, which would take bit 2 as A13. For example 0x0D 0x20 reads
    // EEPROM address 0x120, and 0x9A 0x20 writes code address 0x1320.
    if (FChip.EepromSize > 0 && (first & 0xC4) == 0x04) {
        FKind = read ? TInstruction::ReadEeprom : TInstruction::WriteEeprom;
        address = static_cast<std::uint32_t>((first >> 3) & 0x07) << 8 | second;
    } else {
        FKind = read ? TInstruction::ReadByte : TInstruction::WriteByte;
        address = static_cast<std::uint32_t>(first >> 3) << 8 | static_cast<std::uint32_t>((first >> 2) & 1) << 13 | second;
    }
    FFrame[1] = static_cast<std::uint8_t>(address >> 8);
    FFrame[2] = static_cast<std::uint8_t>(address);
}

void TSimKit::ByteReceived(std::uint8_t value, std::int64_t now)
{
    if (FChip.Protocol == TProtocol::ThreeByte) {
        ThreeByteReceived(value, now);
        return;
    }
    const std::uint16_t index = FByteIndex++;
    if (index < kFrameBytes)
        FFrame[index] = value;
    // The default answer; only the positions handled below replace it.
    FOutByte = kErased;

    const std::uint16_t head = PageHeadBytes(FChip);
    // Both selecting bytes are now in. Without a match the kind stays Unknown and the frame keeps
    // four bytes, so framing is not lost.
    if (index == 1) {
        for (const TOpcode& op : kOpcodes) {
            if (FFrame[0] == op.Byte1 && (FFrame[1] & op.Byte2Mask) == op.Byte2 && Supports(FChip, op.Feature)) {
                FKind = op.Kind;
                FFrameLength = op.Paged ? static_cast<std::uint16_t>(head + FChip.PageBytes) : kFrameBytes;
                break;
            }
        }
    }
    // The first page byte must be ready as the head ends. With a two-byte head that is the same
    // byte that selected the instruction, so this has to come after the table search.
    if (FKind == TInstruction::ReadPage && index + 1 == head) {
        FOutByte = BeginAnswer(now);
    } else if (index == 2 && FFrameLength == kFrameBytes) {
        FOutByte = BeginAnswer(now);
    } else if (index >= head && FKind == TInstruction::WritePage) {
        if (FChip.Pages == TPageInstructions::ReadAndBufferedWrite)
            FPageBuffer[index - head] = value;
        else
            PageDataByte(static_cast<std::uint16_t>(index - head), value, now);
    } else if (index >= head && FKind == TInstruction::ReadPage && FByteIndex < FFrameLength &&
               FAnswerOutcome == TOutcome::Done) {
        // While this byte came in, data byte index - head went out, so the next one is loaded. A
        // page refused at its start is not Done and keeps answering 0xFF.
        FOutByte = FFlash[PageAddress(static_cast<std::uint16_t>(index + 1 - head))];
    }

    if (FByteIndex == FFrameLength)
        Complete(now);
}

// Settles the answer and its outcome together, and Execute later returns that stored outcome. A
// cycle that ends while the answer is being sent therefore doesn't change how the read is
// recorded.
std::uint8_t TSimKit::BeginAnswer(std::int64_t now)
{
    FAnswerOutcome = TOutcome::Done;
    if (FKind == TInstruction::ProgrammingEnable)
        return kEnableAnswer;
    if (!IsRead(FKind))
        return kErased;
    if (!FEnabled) {
        FAnswerOutcome = TOutcome::NotEnabled;
        return kErased;
    }
    // Must precede the polling test below, or a chip without polling would answer 0xFF here
    // instead of 0x00.
    if (IsBusy(now) && FErasing && FChip.EraseReads == TEraseReads::Zero) {
        FAnswerOutcome = TOutcome::Busy;
        return 0x00;
    }
    if (IsBusy(now) && FChip.Polling == TDataPolling::None) {
        FAnswerOutcome = TOutcome::Busy;
        return kErased;
    }
    if (IsBusy(now)) {
        // Only a byte cycle has an address to poll, and the memory read must be the one being
        // written. A cell holding 0x41 answers 0xC1 until the cycle ends.
        if (FWriteCycle && FKind == TInstruction::ReadByte && !FPollEeprom &&
            Address(FFrame[1], FFrame[2]) == FPollAddress) {
            FAnswerOutcome = TOutcome::Polled;
            return FFlash[FPollAddress] ^ 0x80;
        }
        if (FWriteCycle && FKind == TInstruction::ReadEeprom && FPollEeprom &&
            EepromAddress(FFrame[1], FFrame[2]) == FPollAddress) {
            FAnswerOutcome = TOutcome::Polled;
            return FEeprom[FPollAddress] ^ 0x80;
        }
        FAnswerOutcome = TOutcome::Busy;
        return kErased;
    }
    // LB2 withholds the flash and the signature; the lock bits, fuses and EEPROM stay readable.
    const bool readLocked = (FLockBits & kLockNoReads) != 0;
    switch (FKind) {
    case TInstruction::ReadSignature:
        if (readLocked) {
            FAnswerOutcome = TOutcome::Locked;
            return kErased;
        }
        return SignatureByte();
    case TInstruction::ReadLockBits:
        return LockBitsAnswer();
    case TInstruction::ReadFuses:
        return FFuses;
    case TInstruction::ReadEeprom:
        return FEeprom[EepromAddress(FFrame[1], FFrame[2])];
    case TInstruction::ReadByte:
    case TInstruction::ReadPage:
        if (readLocked) {
            FAnswerOutcome = TOutcome::Locked;
            return kErased;
        }
        return FFlash[FKind == TInstruction::ReadByte ? Address(FFrame[1], FFrame[2]) : PageAddress(0)];
    default:
        return kErased;
    }
}

std::uint8_t TSimKit::LockBitsAnswer() const
{
    // With LB1 and LB2 programmed, FLockBits is 0x03: the Modes style answers 0x0C and the Bits
    // style 0xFC.
    if (FChip.Lock == TLockStyle::Modes)
        return static_cast<std::uint8_t>(FLockBits << 2);
    return static_cast<std::uint8_t>(~FLockBits & 0xFF); // programmed = 0 (uncertain)
}

std::uint8_t TSimKit::SignatureByte() const
{
    for (const TSignatureCell& cell : FChip.Signature)
        if ((FFrame[1] & cell.Byte2Mask) == cell.Byte2 && (FFrame[2] & cell.Byte3Mask) == cell.Byte3)
            return cell.Value;
    return kErased;
}

void TSimKit::Complete(std::int64_t now)
{
    // Recording has to come before the reset below, because Record reads the kind and the frame
    // length.
    Record(Execute(now), now);
    FByteIndex = 0;
    FFrameLength = kFrameBytes;
    FKind = TInstruction::Unknown;
    FOutByte = kErased;
}

// The order of the tests decides the recorded outcome: anything but the enable is NotEnabled
// first, even an unknown instruction, and an unknown one during a cycle counts as Unknown, not
// Busy.
TOutcome TSimKit::Execute(std::int64_t now)
{
    if (FKind == TInstruction::ProgrammingEnable) {
        if (IsBusy(now))
            return TOutcome::Busy;
        FEnabled = true;
        return TOutcome::Done;
    }
    if (!FEnabled)
        return TOutcome::NotEnabled;
    if (IsRead(FKind))
        return FAnswerOutcome;
    // Has to precede the busy test, since the cycle of the page's own last byte may be running at
    // this point.
    if (FKind == TInstruction::WritePage && FChip.Pages == TPageInstructions::ReadAndWrite)
        return (FLockBits & kLockNoWrites) ? TOutcome::Locked : TOutcome::Done; // its bytes were programmed as they came
    switch (FKind) {
    case TInstruction::Unknown:
    case TInstruction::ProgrammingEnable:
        return TOutcome::Unknown;
    default:
        break;
    }
    if (IsBusy(now))
        return TOutcome::Busy;
    switch (FKind) {
    case TInstruction::ChipErase:
        std::fill(FFlash.begin(), FFlash.end(), kErased);
        FLockBits = 0;
        FDirty = true;
        FBusyUntilNs = now + static_cast<std::int64_t>(FChip.EraseUs) * 1000;
        // An erase has no polled address; FErasing lets BeginAnswer tell it from other busy times.
        FWriteCycle = false;
        FErasing = true;
        return TOutcome::Done;
    case TInstruction::WriteByte: {
        if (FLockBits & kLockNoWrites)
            return TOutcome::Locked;
        const std::uint32_t address = Address(FFrame[1], FFrame[2]);
        if (FChip.ByteWrite == TByteWrite::Replace)
            FFlash[address] = FFrame[3];
        else
            FFlash[address] &= FFrame[3];
        StartWriteCycle(now, address, false);
        return TOutcome::Done;
    }
    case TInstruction::WritePage: // a buffered page, programmed whole
        if (FLockBits & kLockNoWrites)
            return TOutcome::Locked;
        // The frame completes only after a full page of data, so every buffer byte used here came
        // with this instruction.
        for (std::uint16_t k = 0; k < FChip.PageBytes; ++k)
            FFlash[PageAddress(k)] &= FPageBuffer[k];
        FPageBytesWritten += FChip.PageBytes;
        FBusyUntilNs = now + static_cast<std::int64_t>(FChip.PageWriteUs) * 1000;
        FWriteCycle = false;
        FErasing = false;
        FDirty = true;
        return TOutcome::Done;
    case TInstruction::WriteEeprom: {
        const std::uint32_t address = EepromAddress(FFrame[1], FFrame[2]);
        FEeprom[address] = FFrame[3];
        StartWriteCycle(now, address, true);
        return TOutcome::Done;
    }
    case TInstruction::WriteLockBits: {
        // LB1 doesn't bar this write, otherwise the higher modes could not be reached. A refused
        // write starts no busy time.
        const TOutcome outcome = WriteLockBits();
        if (outcome == TOutcome::Done) {
            FBusyUntilNs = now + FWriteCycleNs;
            FWriteCycle = false;
            FErasing = false;
        }
        return outcome;
    }
    default:
        return TOutcome::Unknown;
    }
}

TOutcome TSimKit::WriteLockBits()
{
    if (FChip.Lock == TLockStyle::Bits) {
        // A 0 programs a bit, a 1 leaves it as it is.
        FLockBits = static_cast<std::uint8_t>((FLockBits | ~FFrame[1]) & kLockWriteMask);
        return TOutcome::Done;
    }
    // Each mode needs the bits below its own. With only LB1 set, 0xE2 gives bit 0x02, needs 0x01
    // and leaves 0x03; 0xE3 gives bit 0x04, needs 0x03 and is refused as out of order.
    const unsigned mode = FFrame[1] & 0x03; // 0 = mode 1 (nothing to program)
    if (mode == 0)
        return TOutcome::Done;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (mode - 1));
    const std::uint8_t before = static_cast<std::uint8_t>(bit - 1);
    if ((FLockBits & before) != before)
        return TOutcome::LockOrder;
    FLockBits = static_cast<std::uint8_t>((FLockBits | bit) & kLockWriteMask);
    return TOutcome::Done;
}

// Addresses beyond the flash wrap: with 8192 bytes, 0x2005 reaches 0x0005.
std::uint32_t TSimKit::Address(std::uint8_t high, std::uint8_t low) const
{
    return (static_cast<std::uint32_t>(high) << 8 | low) % FChip.FlashSize;
}

// The page's first address comes from the head (the low byte only when the
// head has one), its low bits cleared.
std::uint32_t TSimKit::PageAddress(std::uint16_t offset) const
{
    // With 64-byte pages, a head carrying 0x01 0x47 gives 0x0147, rounded down to 0x0140, and
    // offset 3 is 0x0143. PageBytes must not be zero on a chip that accepts page instructions.
    const std::uint32_t pageBytes = FChip.PageBytes;
    const std::uint32_t low = PageHeadBytes(FChip) > 2 ? FFrame[2] : 0;
    const std::uint32_t first = (static_cast<std::uint32_t>(FFrame[1]) << 8 | low) / pageBytes * pageBytes;
    return (first + offset) % FChip.FlashSize;
}

// The modulo needs a nonzero EepromSize; both decoders accept EEPROM instructions only on chips
// that have one.
std::uint32_t TSimKit::EepromAddress(std::uint8_t high, std::uint8_t low) const
{
    return (static_cast<std::uint32_t>(high) << 8 | low) % FChip.EepromSize;
}

// A page data byte is programmed as soon as its last bit is in, unless a
// cycle still runs: then it is lost.
void TSimKit::PageDataByte(std::uint16_t offset, std::uint8_t value, std::int64_t now)
{
    // Bytes refused for want of the enable or by LB1 are not counted as lost.
    if (!FEnabled || (FLockBits & kLockNoWrites))
        return;
    if (IsBusy(now)) {
        ++FLostPageBytes;
        return;
    }
    const std::uint32_t address = PageAddress(offset);
    FFlash[address] &= value;
    ++FPageBytesWritten;
    // Each byte starts its own cycle and becomes the polled address, so the next data byte is kept
    // only if it arrives after that cycle.
    StartWriteCycle(now, address, false);
}

// Used for single bytes only: it names the address that polling answers for, and marks the memory
// for the next save.
void TSimKit::StartWriteCycle(std::int64_t now, std::uint32_t pollAddress, bool eeprom)
{
    FErasing = false;
    FBusyUntilNs = now + FWriteCycleNs;
    FWriteCycle = true;
    FPollAddress = pollAddress;
    FPollEeprom = eeprom;
    FDirty = true;
}

void TSimKit::Record(TOutcome outcome, std::int64_t now)
{
    ++FInstructions;
    ++FOutcomes[static_cast<std::size_t>(outcome)];
    ++FKinds[static_cast<std::size_t>(FKind)];
    // The counters above run even when the log is switched off.
    if (FLogLimit == 0)
        return;
    const TInstructionRecord record{FFrame, FFrameLength, FKind, outcome, now};
    if (FLog.size() < FLogLimit) {
        FLog.push_back(record);
    } else {
        // Once full, the log is a ring: FLogNext is the oldest record, the one to overwrite.
        FLog[FLogNext] = record;
        FLogNext = (FLogNext + 1) % FLogLimit;
    }
}

} // namespace kavro::sim
