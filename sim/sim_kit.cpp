/*
 * Simulates a serially programmed flash chip at the level of its wires, with each wire the inverse
 * of a line: DTR drives MOSI, RTS drives RST, break drives SCK, and CTS carries MISO back. SCK
 * edges shift bits into bytes, bytes are gathered into instruction frames, and a complete frame is
 * executed, counted and logged. Timing faults are counted but do not stop the transfer. A rise or
 * fall of RST drops the unfinished frame, and a fall also ends programming mode and saves the
 * memories to their files. OpenSimulatedKit builds the whole from a text of chip name and options.
 */
#include "sim/sim_kit.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/exception.h"
#include "core/clock.h"
#include "sim/adapter_model.h"

namespace kavro::sim {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kEraseNs = 500'000'000;
// The shortest allowed SCK phase, in oscillator periods; the same span serves as the MOSI setup
// time and as the delay before MISO may be read.
constexpr std::uint64_t kMinPhaseOsc = 8;
constexpr std::uint64_t kSetupOsc = 64;
constexpr std::uint16_t kFrameBytes = 4;
constexpr std::uint16_t kPageBytes = 256;
// A page frame is the opcode, the high address byte and 256 data bytes; the low address is implied
// by the position in the frame.
constexpr std::uint16_t kPageFrameBytes = 2 + kPageBytes;
constexpr std::uint8_t kIdle = 0xFF;
constexpr std::uint8_t kEnableAnswer = 0x69;
constexpr std::uint8_t kLockWriteMask = 0x07;
constexpr std::uint8_t kLockNoWrites = 0x01; // LB1
constexpr std::uint8_t kLockNoReads = 0x02;  // LB2
constexpr std::uint32_t kEepromSize = 2 * 1024;
constexpr std::int64_t kMaxOscillatorHz = 1'000'000'000;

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

// The S8253's write cycle of 4 ms is a cautious guess (uncertain).
constexpr TChipModel kChips[] = {
    {"AT89S51", 4 * 1024, TSpiMode::Mode0, 400, 64, true, TLockStyle::Modes, 0, false, kSignature1E51},
    {"AT89S52", 8 * 1024, TSpiMode::Mode0, 400, 64, true, TLockStyle::Modes, 0, false, kSignature1E52},
    {"AT89LS51", 4 * 1024, TSpiMode::Mode0, 400, 64, true, TLockStyle::Modes, 0, false, kSignature1E61},
    {"AT89LS52", 8 * 1024, TSpiMode::Mode0, 400, 64, true, TLockStyle::Modes, 0, false, kSignature1E62},
    {"AT89S8253", 12 * 1024, TSpiMode::Mode1, 4000, 0, false, TLockStyle::Bits, kEepromSize, true, kSignature1E73},
};

enum class TFeature : std::uint8_t { Always, PageMode, LockModes, LockBits, Eeprom, Fuses };

// Byte 1 and byte 2 select the instruction.
struct TOpcode {
    std::uint8_t Byte1;
    std::uint8_t Byte2Mask;
    std::uint8_t Byte2;
    TFeature Feature;
    std::uint16_t Length;
    TInstruction Kind;
};

// The first match wins. A zero mask accepts any byte 2, which then usually holds the high address.
// The two lock writes differ in the bits left free: 0xFC leaves two for a mode number, 0xF8 leaves
// three, one for each lock bit.
constexpr TOpcode kOpcodes[] = {
    {0xAC, 0xFF, 0x53, TFeature::Always, kFrameBytes, TInstruction::ProgrammingEnable},
    {0xAC, 0xE0, 0x80, TFeature::Always, kFrameBytes, TInstruction::ChipErase},
    {0xAC, 0xFC, 0xE0, TFeature::LockModes, kFrameBytes, TInstruction::WriteLockBits},
    {0xAC, 0xF8, 0xE0, TFeature::LockBits, kFrameBytes, TInstruction::WriteLockBits},
    {0x24, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::ReadLockBits},
    {0x21, 0x00, 0x00, TFeature::Fuses, kFrameBytes, TInstruction::ReadFuses},
    {0xA0, 0x00, 0x00, TFeature::Eeprom, kFrameBytes, TInstruction::ReadEeprom},
    {0xC0, 0x00, 0x00, TFeature::Eeprom, kFrameBytes, TInstruction::WriteEeprom},
    {0x28, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::ReadSignature},
    {0x20, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::ReadByte},
    {0x40, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::WriteByte},
    {0x30, 0x00, 0x00, TFeature::PageMode, kPageFrameBytes, TInstruction::ReadPage},
    {0x50, 0x00, 0x00, TFeature::PageMode, kPageFrameBytes, TInstruction::WritePage},
};

bool Supports(const TChipModel& chip, TFeature feature)
{
    switch (feature) {
    case TFeature::Always:
        return true;
    case TFeature::PageMode:
        return chip.PageMode;
    case TFeature::LockModes:
        return chip.Lock == TLockStyle::Modes;
    case TFeature::LockBits:
        return chip.Lock == TLockStyle::Bits;
    case TFeature::Eeprom:
        return chip.EepromSize > 0;
    case TFeature::Fuses:
        return chip.Fuses;
    }
    return false;
}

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

void LoadMemory(std::span<std::uint8_t> memory, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Exception("Cannot open file " + path);
    // A file shorter than the memory leaves the rest erased, and a longer one is cut at the
    // memory's size. A short read sets eofbit and failbit but not badbit, so only bad() counts as
    // a failure below.
    std::fill(memory.begin(), memory.end(), kIdle);
    file.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    if (file.bad())
        throw Exception("Cannot read file " + path);
}

void SaveMemory(std::span<const std::uint8_t> memory, const std::string& path)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            throw Exception("Cannot create file " + temporary);
        file.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        // Closed before the test because buffered bytes may be written only now, and a full disk
        // would show up only here. The rename then replaces the old file with a complete one.
        file.close();
        if (!file)
            throw Exception("Cannot write file " + temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        throw Exception("Cannot write file " + path + ": " + error.message());
}

// Loads the file when it exists.
void LoadIfPresent(std::span<std::uint8_t> memory, const std::string& path)
{
    std::error_code error;
    // A missing file is no error and leaves the memory as it is.
    if (std::filesystem::exists(path, error))
        LoadMemory(memory, path);
    else if (error)
        throw Exception("Cannot open file " + path + ": " + error.message());
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Rounds up, for a >= 0 and b > 0, so that a minimum time is not cut short: 8 periods at 12 MHz
// are 666.67 ns and give 667.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

std::span<const TChipModel> ChipModels()
{
    return kChips;
}

const TChipModel* FindChipModel(std::string_view name)
{
    for (const TChipModel& chip : kChips)
        if (EqualsIgnoreCase(chip.Name, name))
            return &chip;
    return nullptr;
}

TSimKit::TSimKit(const TChipModel& chip, IClock& clock, std::int64_t oscillatorHz)
    : FChip(chip),
      FClock(clock),
      FVirtualClock(dynamic_cast<const TVirtualClock*>(&clock)),
      FFrequency(clock.Frequency()),
      FOscillatorHz(oscillatorHz),
      FFlash(chip.FlashSize, kIdle),
      FEeprom(chip.EepromSize, kIdle)
{
    // Must come before the OscPeriodsNs calls, which divide by the frequency.
    if (FOscillatorHz <= 0 || FOscillatorHz > kMaxOscillatorHz)
        throw Exception("Simulated oscillator out of range: " + std::to_string(oscillatorHz));
    FMinPhaseNs = OscPeriodsNs(kMinPhaseOsc);
    FSetupNs = OscPeriodsNs(kSetupOsc);
    // A fixed part plus a part that follows the oscillator: 400 us and 64 periods at 12 MHz give
    // 400000 + 5334 = 405334 ns.
    FWriteCycleNs = static_cast<std::int64_t>(chip.WriteCycleUs) * 1000 + OscPeriodsNs(chip.WriteCycleOsc);
}

// Setting FDirty makes this last save run even when no instruction changed the memories, so
// content brought in by LoadFlashFile or LoadEepromFile, which leave the flag alone, reaches the
// persisted files too.
TSimKit::~TSimKit()
{
    // A failure cannot be reported from here; the file keeps its previous
    // content (the save goes through a temporary file).
    FDirty = true;
    SavePersisted();
}

// Never throws: a failure is kept for PersistError.
void TSimKit::SavePersisted()
{
    if (!FDirty || (FFlashPath.empty() && FEepromPath.empty()))
        return;
    try {
        if (!FFlashPath.empty())
            SaveFlashFile(FFlashPath);
        if (!FEepromPath.empty())
            SaveEepromFile(FEepromPath);
        FPersistError.clear();
        // Cleared only once every file is saved; after a failure the flag stays set and the next
        // fall of RST tries again.
        FDirty = false;
    } catch (const Exception& error) {
        FPersistError = error.Message();
    } catch (const std::exception& error) {
        FPersistError = error.what();
    }
}

std::int64_t TSimKit::OscPeriodsNs(std::uint64_t periods) const
{
    return CeilDiv(static_cast<std::int64_t>(periods) * kNsPerSecond, FOscillatorHz);
}

std::int64_t TSimKit::NowNs()
{
    const std::int64_t count = FClock.Counter();
    // Whole seconds and the remainder are converted apart, because count * 10^9 would overflow 64
    // bits after about 15 minutes at 10 MHz. At that frequency a count of 25,000,003 gives
    // 2,000,000,000 + 500,000,300 ns.
    return count / FFrequency * kNsPerSecond + count % FFrequency * kNsPerSecond / FFrequency;
}

// The time for the rules that watch MOSI changes and MISO reads: on a
// virtual clock without reading it (a read moves it on), so that watching
// changes no timing of the lines.
std::int64_t TSimKit::RuleNowNs()
{
    if (FVirtualClock != nullptr)
        return FVirtualClock->NanosecondsNow();
    return NowNs();
}

void TSimKit::SetDTR(bool on)
{
    // Setting the same level again is no change and must not restart the setup time that
    // CheckMosiSetup measures.
    if (FMosi == !on)
        return;
    FMosi = !on;
    FMosiChangeNs = RuleNowNs();
}

void TSimKit::SetRTS(bool on)
{
    const bool rst = !on;
    if (rst == FRst)
        return;
    FRst = rst;
    const std::int64_t now = NowNs();
    // Runs before either handler, so a frame cut off by RST is dropped without being executed or
    // recorded. Page bytes that had already arrived stay programmed.
    ResetFraming();
    if (rst)
        RstRose(now);
    else
        RstFell();
}

// Starts a new session for the timing checks. During an automatic swap each rise first uses up one
// absent round: with FSwapAbsent at 2, two rises find no chip and the third inserts one.
void TSimKit::RstRose(std::int64_t now)
{
    if (FSwapping) {
        if (FAbsentLeft > 0) {
            --FAbsentLeft;
        } else {
            FSwapping = false;
            // InsertChip finds FRst already high and calls RstRose itself, with FSwapping cleared;
            // going on from here would handle the rise twice.
            InsertChip(); // sees this rise as its own
            return;
        }
    }
    FRstRiseNs = now;
    FRoseInSession = false;
    FFellInSession = false;
    FSetupChecked = false;
}

// Ends programming mode and saves before a possible swap, so the files receive the outgoing chip's
// content. FSwapFalls at 0 turns swapping off, and falls without a chip are not counted.
void TSimKit::RstFell()
{
    FEnabled = false;
    SavePersisted();
    if (FPresent && FSwapFalls > 0 && ++FFallsSeen >= FSwapFalls) {
        RemoveChip();
        // Has to follow RemoveChip, which clears the flag.
        FSwapping = true;
        FAbsentLeft = FSwapAbsent;
    }
}

void TSimKit::RemoveChip()
{
    FPresent = false;
    FEnabled = false;
    FSwapping = false;
    ResetFraming();
}

// Puts in a blank chip: erased memories, no lock bits, no running cycle. FDirty is set so that the
// next save replaces the previous chip's content in the files.
void TSimKit::InsertChip()
{
    std::fill(FFlash.begin(), FFlash.end(), kIdle);
    std::fill(FEeprom.begin(), FEeprom.end(), kIdle);
    FLockBits = 0;
    FFuses = kDefaultFuses;
    FBusyUntilNs = 0;
    FWriteCycle = false;
    FPresent = true;
    FEnabled = false;
    FSwapping = false;
    FFallsSeen = 0;
    FDirty = true;
    ++FChipsInserted;
    ResetFraming();
    // With RST already high there will be no edge to start the session, so the setup time counts
    // from the insertion.
    if (FRst)
        RstRose(NowNs());
}

void TSimKit::SetAutoSwap(std::uint32_t falls, std::uint32_t absentRises)
{
    FSwapFalls = falls;
    FSwapAbsent = absentRises;
    FFallsSeen = 0;
}

void TSimKit::SetLockMode(unsigned mode)
{
    if (mode < 1 || mode > 4)
        throw Exception("No such lock mode: " + std::to_string(mode));
    // Mode n sets the lowest n - 1 lock bits: mode 1 gives 0, mode 3 gives 0x03 (no writes and no
    // reads), mode 4 gives 0x07.
    SetLockBits(static_cast<std::uint8_t>((1u << (mode - 1)) - 1));
}

void TSimKit::SetBreak(bool on)
{
    const bool sck = !on;
    if (sck == FSck)
        return;
    FSck = sck;
    const std::int64_t now = NowNs();
    if (sck)
        RisingEdge(now);
    else
        FallingEdge(now);
}

std::uint32_t TSimKit::GetModemStatus()
{
    // A negative FMisoShiftNs means that no bit has been put out since the framing was reset, so
    // there is nothing to read too early. An early read is counted but still gets the current
    // level.
    if (FRst && FPresent && FMisoShiftNs >= 0 && RuleNowNs() - FMisoShiftNs < FMinPhaseNs)
        ++FEarlyReads;
    return FMiso ? 0 : kModemStatusCtsOn;
}

void TSimKit::ResetFraming()
{
    FShiftIn = 0;
    FBitCount = 0;
    FByteIndex = 0;
    FFrameLength = kFrameBytes;
    FKind = TInstruction::Unknown;
    FOutByte = kIdle;
    FMiso = true;
    FMisoShiftNs = -1;
}

void TSimKit::RisingEdge(std::int64_t now)
{
    ++FClockPulses;
    if (FRst && FPresent) {
        if (!FSetupChecked) {
            FSetupChecked = true;
            // The first rise of a session needs SCK low for FSetupNs with RST high. The low time
            // starts at the rise of RST, or at a later fall if SCK was still high then. Later
            // rises are held to the ordinary minimum phase instead.
            const std::int64_t lowSince = FFellInSession ? std::max(FRstRiseNs, FLastFallNs) : FRstRiseNs;
            if (now - lowSince < FSetupNs)
                ++FSetupViolations;
        } else if (now - FLastFallNs < FMinPhaseNs) {
            ++FShortPulses;
        }
        FRoseInSession = true;
        // Mode 0 samples MOSI on the rise and changes MISO on the fall; the other mode does the
        // reverse. CheckMosiSetup therefore belongs to the sampling edge in both handlers.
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
        // A high phase that began before RST rose is not measured.
        if (FRoseInSession && now - FLastRiseNs < FMinPhaseNs)
            ++FShortPulses;
        FFellInSession = true;
        if (FChip.Mode == TSpiMode::Mode0) {
            // Needs no earlier rise in the session. In the other mode, a fall without one is only
            // SCK coming down to its idle level and must not be taken as a bit.
            ShiftMiso(now);
        } else if (FRoseInSession) {
            CheckMosiSetup(now);
            TakeBit(now);
        }
    }
    FLastFallNs = now;
}

void TSimKit::CheckMosiSetup(std::int64_t now)
{
    if (now - FMosiChangeNs < FMinPhaseNs)
        ++FMosiSetupViolations;
}

void TSimKit::ShiftMiso(std::int64_t now)
{
    // Most significant bit first: FBitCount is the number of bits already taken, so 0 puts out bit
    // 7 and 7 puts out bit 0.
    FMiso = (FOutByte >> (7 - FBitCount)) & 1;
    FMisoShiftNs = now;
}

void TSimKit::TakeBit(std::int64_t now)
{
    FShiftIn = static_cast<std::uint8_t>(FShiftIn << 1 | (FMosi ? 1 : 0));
    if (++FBitCount < 8)
        return;
    FBitCount = 0;
    ByteReceived(FShiftIn, now);
}

// Handles one whole byte and chooses the byte that goes out during the next eight clocks. An
// answer must therefore be ready one byte ahead: after byte 3 for the four-byte instructions,
// after byte 2 for a page read.
void TSimKit::ByteReceived(std::uint8_t value, std::int64_t now)
{
    const std::uint16_t index = FByteIndex++;
    // Only the first four bytes are kept, so the record of a page write shows just its first two
    // data bytes.
    if (index < kFrameBytes)
        FFrame[index] = value;
    FOutByte = kIdle;

    // The instruction is known after two bytes. Without a match FKind stays Unknown and the length
    // stays four, so an unknown instruction still consumes a full frame and the next one starts in
    // step.
    if (index == 1) {
        for (const TOpcode& op : kOpcodes) {
            if (FFrame[0] == op.Byte1 && (FFrame[1] & op.Byte2Mask) == op.Byte2 && Supports(FChip, op.Feature)) {
                FKind = op.Kind;
                FFrameLength = op.Length;
                break;
            }
        }
        if (FKind == TInstruction::ReadPage)
            FOutByte = BeginAnswer(now);
    } else if (index == 2 && FFrameLength == kFrameBytes) {
        FOutByte = BeginAnswer(now);
    } else if (index >= 2 && FKind == TInstruction::WritePage) {
        // Byte index 2 programs low address 0 and index 257 programs 255.
        PageDataByte(static_cast<std::uint8_t>(index - 2), value, now);
    } else if (index >= 2 && FKind == TInstruction::ReadPage && FByteIndex < FFrameLength &&
               FAnswerOutcome == TOutcome::Done) {
        // Prepares the byte after the one just clocked out: index 1 above prepared address 0,
        // index 2 prepares 1 and index 256 prepares 255. After the last byte nothing more is due,
        // which the length test ensures.
        FOutByte = FFlash[Address(FFrame[1], static_cast<std::uint8_t>(index - 1))];
    }

    if (FByteIndex == FFrameLength)
        Complete(now);
}

// Chooses the answer to a read and leaves the verdict in FAnswerOutcome, which Execute returns
// when the frame ends. Both are settled here, so a cycle that finishes during the last byte does
// not turn a busy answer into a good one.
std::uint8_t TSimKit::BeginAnswer(std::int64_t now)
{
    FAnswerOutcome = TOutcome::Done;
    if (FKind == TInstruction::ProgrammingEnable)
        return kEnableAnswer;
    if (!IsRead(FKind))
        return kIdle;
    if (!FEnabled) {
        FAnswerOutcome = TOutcome::NotEnabled;
        return kIdle;
    }
    if (IsBusy(now)) {
        // Data polling: reading the cell being written gives its new value with bit 7 inverted, so
        // 0x3C reads as 0xBC until the cycle ends. Memory and address must both match; other reads
        // are refused as busy.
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
        return kIdle;
    }
    const bool readLocked = (FLockBits & kLockNoReads) != 0;
    switch (FKind) {
    case TInstruction::ReadSignature:
        if (readLocked) {
            FAnswerOutcome = TOutcome::Locked;
            return kIdle;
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
            return kIdle;
        }
        // A page read starts at low address 0, as its frame has no low address byte and FFrame[2]
        // still holds an older frame's value.
        return FFlash[Address(FFrame[1], FKind == TInstruction::ReadByte ? FFrame[2] : 0)];
    default:
        return kIdle;
    }
}

std::uint8_t TSimKit::LockBitsAnswer() const
{
    // The mode style shows the lock bits from bit 2 up, so 0x03 answers 0x0C; the other style
    // answers them inverted, so 0x03 gives 0xFC.
    if (FChip.Lock == TLockStyle::Modes)
        return static_cast<std::uint8_t>(FLockBits << 2);
    return static_cast<std::uint8_t>(~FLockBits & 0xFF); // programmed = 0 (uncertain)
}

std::uint8_t TSimKit::SignatureByte() const
{
    // The masks drop address bits that do not matter. On the AT89S51 the bytes 28 01 00 match the
    // second cell and give 0x51; an address without a cell reads as 0xFF.
    for (const TSignatureCell& cell : FChip.Signature)
        if ((FFrame[1] & cell.Byte2Mask) == cell.Byte2 && (FFrame[2] & cell.Byte3Mask) == cell.Byte3)
            return cell.Value;
    return kIdle;
}

void TSimKit::Complete(std::int64_t now)
{
    // Must come before the resets, since Execute and Record both use FKind and Record also stores
    // the frame length.
    Record(Execute(now), now);
    FByteIndex = 0;
    FFrameLength = kFrameBytes;
    FKind = TInstruction::Unknown;
    FOutByte = kIdle;
}

// The order of the tests decides the reported outcome: before programming is enabled even an
// unknown instruction counts as NotEnabled, and an unknown one during a cycle counts as Unknown,
// not Busy.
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
    // Answered before the busy test, because the page's own last byte may just have started a
    // cycle. Bytes lost on the way show in FLostPageBytes, not in this outcome.
    if (FKind == TInstruction::WritePage) // its bytes were programmed as they came
        return (FLockBits & kLockNoWrites) ? TOutcome::Locked : TOutcome::Done;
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
        std::fill(FFlash.begin(), FFlash.end(), kIdle);
        FLockBits = 0;
        FDirty = true;
        FBusyUntilNs = now + kEraseNs;
        // An erase offers no data polling; reads during it are refused as busy.
        FWriteCycle = false;
        return TOutcome::Done;
    case TInstruction::WriteByte: {
        if (FLockBits & kLockNoWrites)
            return TOutcome::Locked;
        const std::uint32_t address = Address(FFrame[1], FFrame[2]);
        // Programming flash can only clear bits: writing 0x3C over 0xF0 leaves 0x30, and only an
        // erase brings ones back. The EEPROM write below replaces the whole byte.
        FFlash[address] &= FFrame[3];
        StartWriteCycle(now, address, false);
        return TOutcome::Done;
    }
    case TInstruction::WriteEeprom: {
        const std::uint32_t address = EepromAddress(FFrame[1], FFrame[2]);
        FEeprom[address] = FFrame[3];
        StartWriteCycle(now, address, true);
        return TOutcome::Done;
    }
    case TInstruction::WriteLockBits: {
        const TOutcome outcome = WriteLockBits();
        // A refused lock write starts no cycle. FDirty is left alone, as the files hold flash and
        // EEPROM content only.
        if (outcome == TOutcome::Done) {
            FBusyUntilNs = now + FWriteCycleNs;
            FWriteCycle = false;
        }
        return outcome;
    }
    default:
        return TOutcome::Unknown;
    }
}

// Lock bits can be added here but not removed. The bit style takes any combination, while the mode
// style goes one step at a time.
TOutcome TSimKit::WriteLockBits()
{
    if (FChip.Lock == TLockStyle::Bits) {
        FLockBits = static_cast<std::uint8_t>((FLockBits | FFrame[1]) & kLockWriteMask);
        return TOutcome::Done;
    }
    const unsigned mode = FFrame[1] & 0x03; // 0 = mode 1 (nothing to program)
    if (mode == 0)
        return TOutcome::Done;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (mode - 1));
    // The bits below must be set already: for mode value 2 the bit is 0x02 and before is 0x01, so
    // without LB1 the answer is LockOrder.
    const std::uint8_t before = static_cast<std::uint8_t>(bit - 1);
    if ((FLockBits & before) != before)
        return TOutcome::LockOrder;
    FLockBits = static_cast<std::uint8_t>((FLockBits | bit) & kLockWriteMask);
    return TOutcome::Done;
}

std::uint32_t TSimKit::Address(std::uint8_t high, std::uint8_t low) const
{
    // Addresses beyond the memory wrap around: with 4096 bytes, 0x1234 reaches cell 0x0234.
    return (static_cast<std::uint32_t>(high) << 8 | low) % FChip.FlashSize;
}

std::uint32_t TSimKit::EepromAddress(std::uint8_t high, std::uint8_t low) const
{
    // Cannot divide by zero: the EEPROM instructions that lead here are recognised only on chips
    // with an EepromSize above 0.
    return (static_cast<std::uint32_t>(high) << 8 | low) % FChip.EepromSize;
}

// A page data byte is programmed as soon as its last bit is in, unless a
// cycle still runs: then it is lost.
void TSimKit::PageDataByte(std::uint8_t low, std::uint8_t value, std::int64_t now)
{
    // Dropped without counting here; Execute reports the reason once for the whole frame.
    if (!FEnabled || (FLockBits & kLockNoWrites))
        return;
    if (IsBusy(now)) {
        ++FLostPageBytes;
        return;
    }
    const std::uint32_t address = Address(FFrame[1], low);
    FFlash[address] &= value;
    ++FPageBytesWritten;
    // Each programmed byte starts its own cycle, so the next one is lost unless it arrives at
    // least FWriteCycleNs later.
    StartWriteCycle(now, address, false);
}

void TSimKit::StartWriteCycle(std::int64_t now, std::uint32_t pollAddress, bool eeprom)
{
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
    if (FLogLimit == 0)
        return;
    const TInstructionRecord record{FFrame, FFrameLength, FKind, outcome, now};
    // Once full, the log is a ring in which FLogNext is the oldest entry and the next to be
    // overwritten. The counters above run even with logging off.
    if (FLog.size() < FLogLimit) {
        FLog.push_back(record);
    } else {
        FLog[FLogNext] = record;
        FLogNext = (FLogNext + 1) % FLogLimit;
    }
}

std::uint64_t TSimKit::Ignored() const
{
    return FInstructions - Count(TOutcome::Done) - Count(TOutcome::Polled);
}

std::vector<TInstructionRecord> TSimKit::Log() const
{
    std::vector<TInstructionRecord> log;
    log.reserve(FLog.size());
    // Oldest first: with a limit of 3, a fourth record leaves 4, 2, 3 and FLogNext at 1, which is
    // returned as 2, 3, 4. Before the ring is full FLogNext is 0 and the second insert adds
    // nothing.
    log.insert(log.end(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext), FLog.end());
    log.insert(log.end(), FLog.begin(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext));
    return log;
}

void TSimKit::SetLogLimit(std::size_t limit)
{
    // Clearing first keeps FLogNext and the stored entries from exceeding a smaller limit.
    ClearLog();
    FLogLimit = limit;
}

void TSimKit::ClearLog()
{
    FLog.clear();
    FLogNext = 0;
}

void TSimKit::LoadFlashFile(const std::string& path)
{
    LoadMemory(FFlash, path);
}

void TSimKit::SaveFlashFile(const std::string& path) const
{
    SaveMemory(FFlash, path);
}

void TSimKit::LoadEepromFile(const std::string& path)
{
    LoadMemory(FEeprom, path);
}

void TSimKit::SaveEepromFile(const std::string& path) const
{
    SaveMemory(FEeprom, path);
}

void TSimKit::PersistFlash(const std::string& path)
{
    LoadIfPresent(FFlash, path);
    // Set only after loading succeeded; if it throws, the path stays unset and later saves do not
    // overwrite the unread file. PersistEeprom keeps the same order.
    FFlashPath = path;
}

void TSimKit::PersistEeprom(const std::string& path)
{
    LoadIfPresent(FEeprom, path);
    FEepromPath = path;
}

std::uint32_t TNoChipKit::GetModemStatus()
{
    return FMiso ? 0 : kModemStatusCtsOn;
}

namespace {

// What the options of a "sim:" text ask for.
struct TKitOptions {
    std::string FlashPath;
    std::string EepromPath;
    std::int64_t OscillatorHz = kDefaultOscillatorHz;
    unsigned LockMode = 1;
    std::uint32_t SwapFalls = 0;
    std::uint32_t SwapAbsent = 0;
    const TAdapterProfile* Adapter = nullptr;
};

// Takes a number only if it fills the whole value and lies within min and max, both included.
// "12x", "+5" and " 5" are refused, and result changes only on success.
template <typename T>
bool ParseNumber(std::string_view value, T& result, T min, T max)
{
    T number{};
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() || number < min || number > max)
        return false;
    result = number;
    return true;
}

bool ParsePath(std::string_view value, std::string& result)
{
    if (value.empty())
        return false;
    result = value;
    return true;
}

// One option: its key and how its value is taken; false refuses the text.
struct TKitOption {
    std::string_view Key;
    bool (*Parse)(std::string_view value, TKitOptions& options);
};

constexpr TKitOption kKitOptions[] = {
    {"flash", [](std::string_view v, TKitOptions& o) { return ParsePath(v, o.FlashPath); }},
    {"eeprom", [](std::string_view v, TKitOptions& o) { return ParsePath(v, o.EepromPath); }},
    {"osc",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::int64_t>(v, o.OscillatorHz, 1, kMaxOscillatorHz);
     }},
    {"lock", [](std::string_view v, TKitOptions& o) { return ParseNumber<unsigned>(v, o.LockMode, 1, 4); }},
    {"swap",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::uint32_t>(v, o.SwapFalls, 1, std::numeric_limits<std::uint32_t>::max());
     }},
    {"absent",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::uint32_t>(v, o.SwapAbsent, 0, std::numeric_limits<std::uint32_t>::max());
     }},
    {"adapter",
     [](std::string_view v, TKitOptions& o) {
         o.Adapter = FindAdapterProfile(v);
         return o.Adapter != nullptr;
     }},
};

// The text is empty or begins with a comma, and start stands on the comma before each option. For
// ",lock=2,osc=1000" the first round has start 0 and end 7 and takes "lock=2". A trailing comma
// leaves an option without '=' and is refused. Only the first '=' splits, so a path may contain
// others but no comma; a repeated key takes its last value.
bool ParseOptions(std::string_view text, TKitOptions& options)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(',', start + 1), text.size());
        const std::string_view option = text.substr(start + 1, end - start - 1);
        start = end;
        const std::size_t equals = option.find('=');
        if (equals == std::string_view::npos)
            return false;
        const std::string_view key = option.substr(0, equals);
        const auto known = std::find_if(std::begin(kKitOptions), std::end(kKitOptions),
                                        [&](const TKitOption& o) { return o.Key == key; });
        if (known == std::end(kKitOptions) || !known->Parse(option.substr(equals + 1), options))
            return false;
    }
    return true;
}

// The file's folder exists and the file can be written there: an existing
// file opens for writing, and the temporary file of a save can be created.
bool CanPersistTo(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        return false;
    const bool exists = fs::exists(file, error);
    if (error || (exists && fs::is_directory(file, error)))
        return false;
    // Append mode tests for write access without cutting the existing content.
    if (exists && !std::ofstream(path, std::ios::binary | std::ios::app))
        return false;
    const std::string temporary = path + ".tmp";
    const bool hadTemporary = fs::exists(temporary, error);
    if (!std::ofstream(temporary, std::ios::binary | std::ios::app))
        return false;
    // Removes only a temporary file that this test created itself.
    if (!hadTemporary)
        fs::remove(temporary, error);
    return true;
}

} // namespace

std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock)
{
    const std::string_view text(kitText);
    const std::size_t nameEnd = std::min(text.find(','), text.size());
    const std::string_view name = text.substr(0, nameEnd);
    TKitOptions options;
    // Options are checked before the name, so a bad one refuses the text even for "none". Every
    // refusal gives nullptr.
    if (!ParseOptions(text.substr(nameEnd), options))
        return nullptr;

    if (EqualsIgnoreCase(name, "none"))
        return BehindAdapter(std::make_unique<TNoChipKit>(true), options.Adapter, clock);
    if (EqualsIgnoreCase(name, "none0"))
        return BehindAdapter(std::make_unique<TNoChipKit>(false), options.Adapter, clock);
    const TChipModel* chip = FindChipModel(name);
    if (!chip || (!options.EepromPath.empty() && chip->EepromSize == 0))
        return nullptr;
    // Both paths are tested before the kit exists, because its destructor writes to the paths it
    // was given.
    for (const std::string* path : {&options.FlashPath, &options.EepromPath})
        if (!path->empty() && !CanPersistTo(*path))
            return nullptr;

    auto kit = std::make_unique<TSimKit>(*chip, clock, options.OscillatorHz);
    kit->SetLockMode(options.LockMode);
    kit->SetAutoSwap(options.SwapFalls, options.SwapAbsent);
    try {
        if (!options.FlashPath.empty())
            kit->PersistFlash(options.FlashPath);
        if (!options.EepromPath.empty())
            kit->PersistEeprom(options.EepromPath);
    } catch (const Exception&) {
        return nullptr; // the port cannot be opened: its owner reports that
    }
    return BehindAdapter(std::move(kit), options.Adapter, clock);
}

} // namespace kavro::sim
