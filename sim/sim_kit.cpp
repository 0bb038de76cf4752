// The kit's side of the simulated kit: the inverted port lines, the socket,
// the memory files, the counters and the instruction log.
#include "sim/sim_kit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/exception.h"
#include "core/clock.h"

namespace kavro::sim {

namespace {

// Connects the port's lines to the simulated chip and looks after its surroundings. DTR, RTS and
// break drive MOSI, RST and SCK inverted, and MISO comes back inverted as CTS. SCK changes go on
// to the chip's edge handlers, while RST changes restart the framing, save the memory files and
// run the automatic chip swap. All limits are kept in nanoseconds, worked out once from the
// oscillator and compared with the clock's time.
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kSetupOsc = 64;

// Filling first means a file shorter than the memory leaves the rest erased; a longer one is cut
// off. A short read sets only the fail and end flags, so bad() is what tells a real read error
// from it.
void LoadMemory(std::span<std::uint8_t> memory, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Exception("Cannot open file " + path);
    std::fill(memory.begin(), memory.end(), kErased);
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
        // Closing before the test flushes the buffer, so a failure that shows only then is still
        // caught before the rename replaces the old file.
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
    // A missing file leaves the memory as it is; only a path whose state cannot be determined
    // throws.
    std::error_code error;
    if (std::filesystem::exists(path, error))
        LoadMemory(memory, path);
    else if (error)
        throw Exception("Cannot open file " + path + ": " + error.message());
}

// Rounds up so that no limit comes out shorter than its periods: 8 periods at 11,059,200 Hz are
// 723.4 ns and become 724. Expects a not negative and b positive.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

TSimKit::TSimKit(const TChipModel& chip, IClock& clock, std::int64_t oscillatorHz)
    : FChip(chip),
      FClock(clock),
      FVirtualClock(dynamic_cast<const TVirtualClock*>(&clock)),
      FFrequency(clock.Frequency()),
      FOscillatorHz(oscillatorHz),
      FFlash(chip.FlashSize, kErased),
      FEeprom(chip.EepromSize, kErased),
      FPageBuffer(chip.PageBytes, kErased)
{
    // Must come before the conversions below, which divide by the oscillator frequency.
    if (FOscillatorHz <= 0 || FOscillatorHz > kMaxOscillatorHz)
        throw Exception("Simulated oscillator out of range: " + std::to_string(oscillatorHz));
    FMinPhaseNs = OscPeriodsNs(chip.MinPhaseOsc);
    FSetupNs = OscPeriodsNs(kSetupOsc);
    FWriteCycleNs = static_cast<std::int64_t>(chip.WriteCycleUs) * 1000 + OscPeriodsNs(chip.WriteCycleOsc);
}

// Forces a last save whether or not a change is marked, as LoadFlashFile, for one, changes the
// memory without marking it.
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
    // The mark is cleared only after all attached files are saved, so a failed save is tried again
    // at the next RST fall. If the flash file fails, the EEPROM file is not attempted in that
    // round.
    if (!FDirty || (FFlashPath.empty() && FEepromPath.empty()))
        return;
    try {
        if (!FFlashPath.empty())
            SaveFlashFile(FFlashPath);
        if (!FEepromPath.empty())
            SaveEepromFile(FEepromPath);
        FPersistError.clear();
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
    // Whole seconds and the remainder are converted apart, because count times a billion would
    // overflow beyond about 9.2 billion counts, some 15 minutes at 10 MHz. For 25,000,000 counts
    // at 10 MHz this gives 2 s plus 0.5 s.
    const std::int64_t count = FClock.Counter();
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
    // Setting the same level again must not restart the MOSI setup time.
    if (FMosi == !on)
        return;
    FMosi = !on;
    FMosiChangeNs = RuleNowNs();
}

void TSimKit::SetRTS(bool on)
{
    const bool rst = !on;
    // A repeated level is no edge: it must neither drop a partly received instruction nor count as
    // a fall for the swap.
    if (rst == FRst)
        return;
    FRst = rst;
    const std::int64_t now = NowNs();
    ResetFraming();
    if (rst)
        RstRose(now);
    else
        RstFell();
}

void TSimKit::RstRose(std::int64_t now)
{
    // Counts down the rises that find the socket empty. With an absence of 2, two rises pass
    // without a chip and the third inserts one; with 0 the next rise does.
    if (FSwapping) {
        if (FAbsentLeft > 0) {
            --FAbsentLeft;
        } else {
            FSwapping = false;
            // FRst is already set, so InsertChip calls RstRose itself; clearing FSwapping first
            // keeps that inner call from coming back here.
            InsertChip(); // sees this rise as its own
            return;
        }
    }
    FRstRiseNs = now;
    FRoseInSession = false;
    FFellInSession = false;
    FSetupChecked = false;
}

void TSimKit::RstFell()
{
    FEnabled = false;
    // Saved before a swap can take the chip away, so the files hold the old chip's content until
    // the blank one is saved.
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

// A new chip is blank, unlocked and idle, and is marked dirty so that attached files follow it at
// the next save.
void TSimKit::InsertChip()
{
    std::fill(FFlash.begin(), FFlash.end(), kErased);
    std::fill(FEeprom.begin(), FEeprom.end(), kErased);
    FLockBits = 0;
    FFuses = kDefaultFuses;
    FBusyUntilNs = 0;
    FWriteCycle = false;
    FErasing = false;
    FPresent = true;
    FEnabled = false;
    FSwapping = false;
    FFallsSeen = 0;
    FDirty = true;
    ++FChipsInserted;
    ResetFraming();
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
    // Mode n has its n - 1 lowest lock bits set: mode 1 gives 0x00, mode 3 gives 0x03 and mode 4
    // gives 0x07.
    SetLockBits(static_cast<std::uint8_t>((1u << (mode - 1)) - 1));
}

void TSimKit::SetBreak(bool on)
{
    const bool sck = !on;
    // Only a real change of SCK is an edge; repeating a level must not clock a bit.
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
    // A negative shift time means no bit has been shifted out since the framing was reset. A read
    // too soon after a shift is counted, but still gets the current level.
    if (FRst && FPresent && FMisoShiftNs >= 0 && RuleNowNs() - FMisoShiftNs < FMinPhaseNs)
        ++FEarlyReads;
    return FMiso ? 0 : kModemStatusCtsOn;
}

std::uint64_t TSimKit::Ignored() const
{
    return FInstructions - Count(TOutcome::Done) - Count(TOutcome::Polled);
}

std::vector<TInstructionRecord> TSimKit::Log() const
{
    std::vector<TInstructionRecord> log;
    log.reserve(FLog.size());
    // FLogNext marks the oldest record of a full ring. With a limit of 3 and four records, the
    // store holds 4, 2, 3 and FLogNext is 1, so the result is 2, 3, 4. Before the ring wraps it is
    // 0 and the second insert adds nothing.
    log.insert(log.end(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext), FLog.end());
    log.insert(log.end(), FLog.begin(), FLog.begin() + static_cast<std::ptrdiff_t>(FLogNext));
    return log;
}

void TSimKit::SetLogLimit(std::size_t limit)
{
    // The ring position depends on the limit, so old records cannot be carried over to a new one.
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
    // The path is kept only after the load succeeded, so a file that could not be read is never
    // overwritten by a later save.
    LoadIfPresent(FFlash, path);
    FFlashPath = path;
}

void TSimKit::PersistEeprom(const std::string& path)
{
    LoadIfPresent(FEeprom, path);
    FEepromPath = path;
}

} // namespace kavro::sim
