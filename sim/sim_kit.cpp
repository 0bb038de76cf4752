#include "sim/sim_kit.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/exception.h"
#include "core/clock.h"
#include "sim/adapter_model.h"

namespace kavro::sim {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kEraseNs = 500'000'000;
constexpr std::uint64_t kMinPhaseOsc = 8;
constexpr std::uint64_t kSetupOsc = 64;
constexpr std::uint16_t kFrameBytes = 4;
constexpr std::uint16_t kPageBytes = 256;
constexpr std::uint16_t kPageFrameBytes = 2 + kPageBytes;
constexpr std::uint8_t kIdle = 0xFF;
constexpr std::uint8_t kEnableAnswer = 0x69;
constexpr std::uint8_t kLockWriteMask = 0x07;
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

constexpr TChipModel kChips[] = {
    {"AT89S51", 4 * 1024, TSpiMode::Mode0, 400, 64, true, true, kSignature1E51},
    {"AT89S52", 8 * 1024, TSpiMode::Mode0, 400, 64, true, true, kSignature1E52},
    {"AT89LS51", 4 * 1024, TSpiMode::Mode0, 400, 64, true, true, kSignature1E61},
    {"AT89LS52", 8 * 1024, TSpiMode::Mode0, 400, 64, true, true, kSignature1E62},
    {"AT89S8253", 12 * 1024, TSpiMode::Mode1, 4000, 0, false, false, kSignature1E73},
};

enum class TFeature : std::uint8_t { Always, PageMode, LockBits };

// Byte 1 and byte 2 select the instruction.
struct TOpcode {
    std::uint8_t Byte1;
    std::uint8_t Byte2Mask;
    std::uint8_t Byte2;
    TFeature Feature;
    std::uint16_t Length;
    TInstruction Kind;
};

constexpr TOpcode kOpcodes[] = {
    {0xAC, 0xFF, 0x53, TFeature::Always, kFrameBytes, TInstruction::ProgrammingEnable},
    {0xAC, 0xE0, 0x80, TFeature::Always, kFrameBytes, TInstruction::ChipErase},
    {0xAC, 0xFC, 0xE0, TFeature::LockBits, kFrameBytes, TInstruction::WriteLockBits},
    {0x24, 0x00, 0x00, TFeature::LockBits, kFrameBytes, TInstruction::ReadLockBits},
    {0x28, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::ReadSignature},
    {0x20, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::ReadByte},
    {0x40, 0x00, 0x00, TFeature::Always, kFrameBytes, TInstruction::WriteByte},
    {0x30, 0x00, 0x00, TFeature::PageMode, kPageFrameBytes, TInstruction::ReadPage},
    {0x50, 0x00, 0x00, TFeature::PageMode, kPageFrameBytes, TInstruction::WritePage},
};

bool Supports(const TChipModel& chip, TFeature feature)
{
    return feature == TFeature::Always || (feature == TFeature::PageMode && chip.PageMode) ||
           (feature == TFeature::LockBits && chip.LockBits);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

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
      FFrequency(clock.Frequency()),
      FOscillatorHz(oscillatorHz),
      FFlash(chip.FlashSize, kIdle)
{
    if (FOscillatorHz <= 0 || FOscillatorHz > kMaxOscillatorHz)
        throw Exception("Simulated oscillator out of range: " + std::to_string(oscillatorHz));
    FMinPhaseNs = OscPeriodsNs(kMinPhaseOsc);
    FSetupNs = OscPeriodsNs(kSetupOsc);
    FWriteCycleNs = static_cast<std::int64_t>(chip.WriteCycleUs) * 1000 + OscPeriodsNs(chip.WriteCycleOsc);
}

TSimKit::~TSimKit()
{
    if (FPersistPath.empty())
        return;
    try {
        SaveFlashFile(FPersistPath);
    } catch (const Exception&) {
        // A destructor cannot report it; the file keeps its previous content
        // (the save goes through a temporary file).
    }
}

std::int64_t TSimKit::OscPeriodsNs(std::uint64_t periods) const
{
    return CeilDiv(static_cast<std::int64_t>(periods) * kNsPerSecond, FOscillatorHz);
}

std::int64_t TSimKit::NowNs()
{
    const std::int64_t count = FClock.Counter();
    return count / FFrequency * kNsPerSecond + count % FFrequency * kNsPerSecond / FFrequency;
}

void TSimKit::SetDTR(bool on)
{
    FMosi = !on;
}

void TSimKit::SetRTS(bool on)
{
    const bool rst = !on;
    if (rst == FRst)
        return;
    FRst = rst;
    const std::int64_t now = NowNs();
    ResetFraming();
    if (rst) {
        FRstRiseNs = now;
        FRoseInSession = false;
        FFellInSession = false;
        FSetupChecked = false;
    } else {
        FEnabled = false;
    }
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
}

void TSimKit::RisingEdge(std::int64_t now)
{
    ++FClockPulses;
    if (FRst) {
        if (!FSetupChecked) {
            FSetupChecked = true;
            const std::int64_t lowSince = FFellInSession ? std::max(FRstRiseNs, FLastFallNs) : FRstRiseNs;
            if (now - lowSince < FSetupNs)
                ++FSetupViolations;
        } else if (now - FLastFallNs < FMinPhaseNs) {
            ++FShortPulses;
        }
        FRoseInSession = true;
        if (FChip.Mode == TSpiMode::Mode0)
            TakeBit(now);
        else
            FMiso = (FOutByte >> (7 - FBitCount)) & 1;
    }
    FLastRiseNs = now;
}

void TSimKit::FallingEdge(std::int64_t now)
{
    if (FRst) {
        if (FRoseInSession && now - FLastRiseNs < FMinPhaseNs)
            ++FShortPulses;
        FFellInSession = true;
        if (FChip.Mode == TSpiMode::Mode0)
            FMiso = (FOutByte >> (7 - FBitCount)) & 1;
        else if (FRoseInSession)
            TakeBit(now);
    }
    FLastFallNs = now;
}

void TSimKit::TakeBit(std::int64_t now)
{
    FShiftIn = static_cast<std::uint8_t>(FShiftIn << 1 | (FMosi ? 1 : 0));
    if (++FBitCount < 8)
        return;
    FBitCount = 0;
    ByteReceived(FShiftIn, now);
}

void TSimKit::ByteReceived(std::uint8_t value, std::int64_t now)
{
    const std::uint16_t index = FByteIndex++;
    if (index < kFrameBytes)
        FFrame[index] = value;
    FOutByte = kIdle;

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
        FPage[index - 2] = value;
    } else if (index >= 2 && FKind == TInstruction::ReadPage && FByteIndex < FFrameLength &&
               FAnswerOutcome == TOutcome::Done) {
        FOutByte = FFlash[Address(FFrame[1], static_cast<std::uint8_t>(index - 1))];
    }

    if (FByteIndex == FFrameLength)
        Complete(now);
}

std::uint8_t TSimKit::BeginAnswer(std::int64_t now)
{
    FAnswerOutcome = TOutcome::Done;
    if (FKind == TInstruction::ProgrammingEnable)
        return kEnableAnswer;
    const bool reads = FKind == TInstruction::ReadByte || FKind == TInstruction::ReadSignature || FKind == TInstruction::ReadLockBits ||
                       FKind == TInstruction::ReadPage;
    if (!reads)
        return kIdle;
    if (!FEnabled) {
        FAnswerOutcome = TOutcome::NotEnabled;
        return kIdle;
    }
    if (IsBusy(now)) {
        if (FKind == TInstruction::ReadByte && FWriteCycle && Address(FFrame[1], FFrame[2]) == FPollAddress) {
            FAnswerOutcome = TOutcome::Polled;
            return FFlash[FPollAddress] ^ 0x80;
        }
        FAnswerOutcome = TOutcome::Busy;
        return kIdle;
    }
    switch (FKind) {
    case TInstruction::ReadSignature:
        return SignatureByte();
    case TInstruction::ReadLockBits:
        return static_cast<std::uint8_t>(FLockBits << 2);
    case TInstruction::ReadByte:
    case TInstruction::ReadPage:
        if (FLockBits & 0x02) {
            FAnswerOutcome = TOutcome::Locked;
            return kIdle;
        }
        return FFlash[Address(FFrame[1], FKind == TInstruction::ReadByte ? FFrame[2] : 0)];
    default:
        return kIdle;
    }
}

std::uint8_t TSimKit::SignatureByte() const
{
    for (const TSignatureCell& cell : FChip.Signature)
        if ((FFrame[1] & cell.Byte2Mask) == cell.Byte2 && (FFrame[2] & cell.Byte3Mask) == cell.Byte3)
            return cell.Value;
    return kIdle;
}

void TSimKit::Complete(std::int64_t now)
{
    Record(Execute(now), now);
    FByteIndex = 0;
    FFrameLength = kFrameBytes;
    FKind = TInstruction::Unknown;
    FOutByte = kIdle;
}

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
    switch (FKind) {
    case TInstruction::ReadByte:
    case TInstruction::ReadSignature:
    case TInstruction::ReadLockBits:
    case TInstruction::ReadPage:
        return FAnswerOutcome;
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
        FBusyUntilNs = now + kEraseNs;
        FWriteCycle = false;
        return TOutcome::Done;
    case TInstruction::WriteByte: {
        if (FLockBits & 0x01)
            return TOutcome::Locked;
        const std::uint32_t address = Address(FFrame[1], FFrame[2]);
        FFlash[address] &= FFrame[3];
        StartWriteCycle(now, address);
        return TOutcome::Done;
    }
    case TInstruction::WritePage:
        if (FLockBits & 0x01)
            return TOutcome::Locked;
        for (std::uint32_t k = 0; k < kPageBytes; ++k)
            FFlash[Address(FFrame[1], static_cast<std::uint8_t>(k))] &= FPage[k];
        StartWriteCycle(now, Address(FFrame[1], kPageBytes - 1));
        return TOutcome::Done;
    case TInstruction::WriteLockBits: {
        const unsigned mode = FFrame[1] & 0x03; // 0 = mode 1 (nothing to program)
        if (mode == 0)
            return TOutcome::Done;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (mode - 1));
        const std::uint8_t before = static_cast<std::uint8_t>(bit - 1);
        if ((FLockBits & before) != before)
            return TOutcome::LockOrder;
        FLockBits = static_cast<std::uint8_t>((FLockBits | bit) & kLockWriteMask);
        FBusyUntilNs = now + FWriteCycleNs;
        FWriteCycle = false;
        return TOutcome::Done;
    }
    default:
        return TOutcome::Unknown;
    }
}

std::uint32_t TSimKit::Address(std::uint8_t high, std::uint8_t low) const
{
    return (static_cast<std::uint32_t>(high) << 8 | low) % FChip.FlashSize;
}

void TSimKit::StartWriteCycle(std::int64_t now, std::uint32_t pollAddress)
{
    FBusyUntilNs = now + FWriteCycleNs;
    FWriteCycle = true;
    FPollAddress = pollAddress;
}

void TSimKit::Record(TOutcome outcome, std::int64_t now)
{
    ++FInstructions;
    ++FOutcomes[static_cast<std::size_t>(outcome)];
    if (FLogLimit == 0)
        return;
    const TInstructionRecord record{FFrame, FFrameLength, FKind, outcome, now};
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
    log.insert(log.end(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext), FLog.end());
    log.insert(log.end(), FLog.begin(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext));
    return log;
}

void TSimKit::SetLogLimit(std::size_t limit)
{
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
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Exception("Cannot open file " + path);
    std::fill(FFlash.begin(), FFlash.end(), kIdle);
    file.read(reinterpret_cast<char*>(FFlash.data()), static_cast<std::streamsize>(FFlash.size()));
    if (file.bad())
        throw Exception("Cannot read file " + path);
}

void TSimKit::SaveFlashFile(const std::string& path) const
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            throw Exception("Cannot create file " + temporary);
        file.write(reinterpret_cast<const char*>(FFlash.data()), static_cast<std::streamsize>(FFlash.size()));
        file.close();
        if (!file)
            throw Exception("Cannot write file " + temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        throw Exception("Cannot write file " + path + ": " + error.message());
}

void TSimKit::PersistFlash(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::exists(path, error))
        LoadFlashFile(path);
    else if (error)
        throw Exception("Cannot open file " + path + ": " + error.message());
    FPersistPath = path;
}

std::uint32_t TNoChipKit::GetModemStatus()
{
    return FMiso ? 0 : kModemStatusCtsOn;
}

std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock)
{
    const std::string_view text(kitText);
    const std::size_t nameEnd = std::min(text.find(','), text.size());
    const std::string_view name = text.substr(0, nameEnd);

    std::string flashPath;
    std::int64_t oscillatorHz = kDefaultOscillatorHz;
    const TAdapterProfile* adapter = nullptr;
    for (std::size_t start = nameEnd; start < text.size();) {
        const std::size_t end = std::min(text.find(',', start + 1), text.size());
        const std::string_view option = text.substr(start + 1, end - start - 1);
        start = end;
        const std::size_t equals = option.find('=');
        if (equals == std::string_view::npos)
            return nullptr;
        const std::string_view key = option.substr(0, equals);
        const std::string_view value = option.substr(equals + 1);
        if (key == "flash" && !value.empty()) {
            flashPath = value;
        } else if (key == "osc") {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), oscillatorHz);
            if (ec != std::errc() || ptr != value.data() + value.size() || oscillatorHz <= 0 ||
                oscillatorHz > kMaxOscillatorHz)
                return nullptr;
        } else if (key == "adapter") {
            adapter = FindAdapterProfile(value);
            if (!adapter)
                return nullptr;
        } else {
            return nullptr;
        }
    }

    if (EqualsIgnoreCase(name, "none"))
        return BehindAdapter(std::make_unique<TNoChipKit>(true), adapter, clock);
    if (EqualsIgnoreCase(name, "none0"))
        return BehindAdapter(std::make_unique<TNoChipKit>(false), adapter, clock);
    const TChipModel* chip = FindChipModel(name);
    if (!chip)
        return nullptr;
    auto kit = std::make_unique<TSimKit>(*chip, clock, oscillatorHz);
    if (!flashPath.empty()) {
        try {
            kit->PersistFlash(flashPath);
        } catch (const Exception&) {
            return nullptr; // the port cannot be opened: its owner reports that
        }
    }
    return BehindAdapter(std::move(kit), adapter, clock);
}

} // namespace kavro::sim
