#pragma once
// The simulated programming kit with an AT89 chip behind it, driven through
// the line interface like a real port. Used by tests, benchmarks and the demo.
//
// Kit: the RS-232 drivers invert every line, so SCK = not break, MOSI = not
// DTR, RST = not RTS and CTS = not MISO. A port just opened has DTR and RTS
// on and no break (SCK high, MOSI 0, RST low).
//
// Chip, from its serial programming description:
// - The serial interface works only while RST is high. Each rise of RST
//   starts a fresh bit and byte framing; a fall leaves programming mode and
//   drops a half-received instruction. SCK must stay low for at least 64
//   oscillator periods after RST rises (or after its next fall, when SCK was
//   high then) before the first rising edge; each shortfall is counted.
// - Mode 0 chips (S51 family) sample MOSI on the rising edge and change MISO
//   after the falling edge; the first bit of an answer byte is on MISO
//   before that byte's first rising edge. Mode 1 chips (S8253) change MISO on
//   the rising edge and sample MOSI on the falling edge.
// - MISO is 1 whenever the chip has nothing to say (RST low, bytes that carry
//   no answer, answers refused because the chip is busy, not enabled or
//   locked).
// - SCK high or low phases shorter than 8 oscillator periods while RST is high
//   are counted (the phase before the first rising edge is the setup time).
// - Every instruction is 4 bytes; the page instructions are 2 + 256 bytes.
//   Instructions other than Programming Enable act only in programming mode.
//   An instruction acts when its last bit is in; an instruction that answers
//   (reads) has its answer fixed when the answer begins. An instruction that
//   completes (or, for reads, begins answering) while the chip is busy is
//   ignored and counted, except data polling: a byte read of the byte being
//   written during its write cycle answers with its MSB complemented.
// - Addresses (byte address bits 15..0 as sent) wrap at the chip's size.
// - Chip erase: every byte 0xFF, lock bits cleared, busy 500 ms. Writing
//   (byte or page) can only clear bits: new = old AND data. A byte write is
//   busy for the chip's byte write cycle. A page write is programmed in one
//   self-timed cycle of the same length (data polling on the page's last
//   byte). Writing a lock bit takes a byte write cycle too.
// - Lock bits (S51 family): 0xAC 0xE0+m programs lock mode m+1, one mode
//   at a time and in order (mode 2 = LB1, 3 = LB2, 4 = LB3; writing a mode
//   whose predecessor is not in effect is refused). LB1 stops programming,
//   LB2 stops reading too (reads answer 0xFF). 0x24 answers 000 LB3 LB2 LB1
//   00, a programmed bit reading 1. Only chip erase clears them.
// - The S8253's page and lock-bit instructions differ from the S51 family's
//   and are not modelled: they are unknown instructions there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial_lines.h"

namespace kavro {
class IClock;
}

namespace kavro::sim {

inline constexpr std::int64_t kDefaultOscillatorHz = 12'000'000;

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

struct TChipModel {
    std::string_view Name;
    std::uint32_t FlashSize;
    TSpiMode Mode;
    std::uint32_t WriteCycleUs;  // byte write cycle: this many microseconds
    std::uint32_t WriteCycleOsc; // plus this many oscillator periods
    bool PageMode;
    bool LockBits;
    std::span<const TSignatureCell> Signature;
};

// Every simulated chip; FindChipModel looks one up by name, ignoring case.
std::span<const TChipModel> ChipModels();
const TChipModel* FindChipModel(std::string_view name);

enum class TInstruction : std::uint8_t {
    Unknown,
    ProgrammingEnable,
    ChipErase,
    WriteLockBits,
    ReadLockBits,
    ReadSignature,
    ReadByte,
    WriteByte,
    ReadPage,
    WritePage,
};

// What became of a completed instruction.
enum class TOutcome : std::uint8_t {
    Done,       // acted (or answered)
    Polled,     // data polling read during the write cycle of that byte
    NotEnabled, // no Programming Enable since RST rose
    Busy,       // the chip was busy (write cycle or erase)
    Locked,     // refused by the lock bits
    LockOrder,  // a lock mode written before its predecessor
    Unknown,    // no such instruction on this chip
};
inline constexpr std::size_t kOutcomeCount = 7;

struct TInstructionRecord {
    std::array<std::uint8_t, 4> Bytes; // the first four bytes sent
    std::uint16_t Length;              // 4, or 258 for the page instructions
    TInstruction Kind;
    TOutcome Outcome;
    std::int64_t TimeNs; // when its last bit was taken in
};

class TSimKit final : public ISerialLines {
public:
    TSimKit(const TChipModel& chip, IClock& clock, std::int64_t oscillatorHz = kDefaultOscillatorHz);
    // Saves the flash to the file given to PersistFlash, if any.
    ~TSimKit() override;
    TSimKit(const TSimKit&) = delete;
    TSimKit& operator=(const TSimKit&) = delete;

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    void SetBreak(bool on) override;
    std::uint32_t GetModemStatus() override;

    const TChipModel& Chip() const { return FChip; }
    std::span<const std::uint8_t> Flash() const { return FFlash; }
    std::span<std::uint8_t> Flash() { return FFlash; }
    // Lock bits LB1..LB3 in bits 0..2, a programmed bit being 1.
    std::uint8_t LockBits() const { return FLockBits; }
    void SetLockBits(std::uint8_t bits) { FLockBits = bits & 0x07; }

    // Raw flash files: a shorter file fills the flash from address 0 and the
    // rest reads 0xFF; a longer one is cut. Failures raise Exception.
    void LoadFlashFile(const std::string& path);
    void SaveFlashFile(const std::string& path) const;
    // Loads the file when it exists and saves the flash to it on destruction.
    void PersistFlash(const std::string& path);

    bool ProgrammingMode() const { return FEnabled; }
    bool Rst() const { return FRst; }
    bool Sck() const { return FSck; }
    bool Mosi() const { return FMosi; }
    bool Miso() const { return FMiso; }
    // End of the current write cycle or erase, on the clock's time scale.
    std::int64_t BusyUntilNs() const { return FBusyUntilNs; }

    std::uint64_t ClockPulses() const { return FClockPulses; } // rising SCK edges
    std::uint64_t ShortPulses() const { return FShortPulses; }
    std::uint64_t SetupViolations() const { return FSetupViolations; }
    std::uint64_t Instructions() const { return FInstructions; }
    std::uint64_t Count(TOutcome outcome) const { return FOutcomes[static_cast<std::size_t>(outcome)]; }
    // Instructions that did not act (every outcome but Done and Polled).
    std::uint64_t Ignored() const;

    // The last instructions, oldest first; at most the log limit of them
    // (default 4096; 0 keeps no log).
    std::vector<TInstructionRecord> Log() const;
    void SetLogLimit(std::size_t limit);
    void ClearLog();

private:
    std::int64_t NowNs();
    std::int64_t OscPeriodsNs(std::uint64_t periods) const;
    void ResetFraming();
    void RisingEdge(std::int64_t now);
    void FallingEdge(std::int64_t now);
    void TakeBit(std::int64_t now);
    void ByteReceived(std::uint8_t value, std::int64_t now);
    std::uint8_t BeginAnswer(std::int64_t now);
    std::uint8_t SignatureByte() const;
    void Complete(std::int64_t now);
    TOutcome Execute(std::int64_t now);
    bool IsBusy(std::int64_t now) const { return now < FBusyUntilNs; }
    std::uint32_t Address(std::uint8_t high, std::uint8_t low) const;
    void StartWriteCycle(std::int64_t now, std::uint32_t pollAddress);
    void Record(TOutcome outcome, std::int64_t now);

    const TChipModel& FChip;
    IClock& FClock;
    std::int64_t FFrequency;
    std::int64_t FOscillatorHz;
    std::int64_t FMinPhaseNs;
    std::int64_t FSetupNs;
    std::int64_t FWriteCycleNs;

    std::vector<std::uint8_t> FFlash;
    std::uint8_t FLockBits = 0;
    std::string FPersistPath;

    // Lines as the chip sees them.
    bool FSck = true;
    bool FMosi = false;
    bool FRst = false;
    bool FMiso = true;

    // Serial interface state since RST last rose.
    bool FEnabled = false;
    bool FRoseInSession = false; // a rising edge since RST rose (the mode 1 bit)
    bool FFellInSession = false; // a falling edge since RST rose
    bool FSetupChecked = false;
    std::int64_t FRstRiseNs = 0;
    std::int64_t FLastRiseNs = 0;
    std::int64_t FLastFallNs = 0;
    std::uint8_t FShiftIn = 0;
    int FBitCount = 0;
    std::uint8_t FOutByte = 0xFF; // answer for the byte in progress
    std::uint16_t FByteIndex = 0;
    std::uint16_t FFrameLength = 4;
    TInstruction FKind = TInstruction::Unknown;
    std::array<std::uint8_t, 4> FFrame{};
    std::array<std::uint8_t, 256> FPage{};
    TOutcome FAnswerOutcome = TOutcome::Done; // fixed when a read's answer began

    // Self-timed cycles.
    std::int64_t FBusyUntilNs = 0;
    bool FWriteCycle = false; // the busy time is a write cycle (data polling)
    std::uint32_t FPollAddress = 0;

    std::uint64_t FClockPulses = 0;
    std::uint64_t FShortPulses = 0;
    std::uint64_t FSetupViolations = 0;
    std::uint64_t FInstructions = 0;
    std::array<std::uint64_t, kOutcomeCount> FOutcomes{};

    std::vector<TInstructionRecord> FLog;
    std::size_t FLogLimit = 4096;
    std::size_t FLogNext = 0; // oldest entry once the log is full
};

// A kit with no chip: the data-in line stays at one level.
class TNoChipKit final : public ISerialLines {
public:
    explicit TNoChipKit(bool miso) : FMiso(miso) {}

    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    void SetBreak(bool) override {}
    std::uint32_t GetModemStatus() override;

private:
    bool FMiso;
};

// Opens "CHIP[,option...]", the text after "sim:". CHIP is a chip name
// ("AT89S52", ..., any case), "none" (data in stuck at 1) or "none0" (stuck
// at 0). Options: flash=FILE (raw flash image loaded on open when the file
// exists, saved on close; the path cannot hold a comma), osc=HZ (oscillator,
// decimal, default 12 MHz); a kit without a chip accepts and ignores them.
// adapter=NAME puts a USB-serial adapter model in front of any kit (the
// profiles of sim/adapter_model.h: "ftdi", "ch341", "nobreak", ...).
// Returns nullptr when the text names no such kit, has an unknown or
// malformed option, or the flash file cannot be read.
std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock);

} // namespace kavro::sim
