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
// - MOSI must be stable for at least 8 oscillator periods before the edge
//   that samples it (rising in mode 0, falling in mode 1); a change closer
//   to that edge is counted (assumed: the data sheets give no setup time).
// - MISO is valid only once the edge that shifts it is 8 oscillator periods
//   old (assumed output delay); a modem status read sooner after such an
//   edge is counted as an early read.
// - Every instruction is 4 bytes; the page instructions are a head (the
//   opcode and the page's address: its high byte alone for the longest page,
//   both bytes for shorter ones) and the chip's page of data bytes.
//   Instructions other than Programming Enable act only in programming mode.
//   An instruction acts when its last bit is in; an instruction that answers
//   (reads) has its answer fixed when the answer begins. An instruction that
//   completes (or, for reads, begins answering) while the chip is busy is
//   ignored and counted, except data polling: a byte read of the byte being
//   written during its write cycle answers with its MSB complemented.
// - Addresses (byte address bits 15..0 as sent) wrap at the chip's size.
// - Chip erase: every flash byte 0xFF, lock bits cleared, busy for the
//   chip's erase time (500 ms on the S51 family, 9 ms on the S8253); the
//   S8253's data EEPROM is left as it is (uncertain: the data sheet is not
//   clear on it). Flash writing (byte or page) can only clear bits: new = old
//   AND data. A byte write is busy for the chip's byte write cycle. A page
//   write programs its data bytes one at a time: each data byte starts its
//   own byte write cycle when its last bit is in (data polling on that
//   byte), and a data byte completed while the previous byte's cycle (or
//   any other cycle) still runs is lost: it is not programmed, and counted
//   (LostPageBytes). Writing lock bits takes a byte write cycle too.
// - Lock bits LB1..LB3. LB1 (mode 2) refuses flash writes (erase still works
//   and clears the locks); LB2 (mode 3) refuses flash reads too: they answer
//   0xFF. From LB2 on (modes 3 and 4) signature reads answer 0xFF as well
//   (uncertain: what real chips return there). Programming Enable answers
//   0x69 in every mode. Only chip erase clears lock bits; the EEPROM is not
//   guarded by them (uncertain).
//   S51 family: 0xAC 0xE0+m programs lock mode m+1, one mode at a time and in
//   order (mode 2 = LB1, 3 = LB2, 4 = LB3; writing a mode whose predecessor
//   is not in effect is refused). 0x24 answers 000 LB3 LB2 LB1 00, a
//   programmed bit reading 1.
//   S8253 (uncertain, both directions): 0xAC 0xE0|b programs the lock bits set
//   in b (LB1..LB3 in bits 0..2), in any order, never unprogramming one.
//   0x24 answers 11111 LB3 LB2 LB1 with a programmed bit reading 0.
// - S8253 fuses: 0x21 answers the fuse nibble in bits 3..0, bits 7..4 reading
//   0 (uncertain); default 0x0F. They cannot be written: no fuse write
//   instruction exists here, so one is an unknown instruction.
// - S8253 data EEPROM, 2 KiB: 0xA0 AH AL xx reads a byte (answer in byte 4),
//   0xC0 AH AL data writes one (new = data: the byte is erased by its write,
//   no AND), busy for a byte write cycle, with data polling on that EEPROM
//   byte. Addresses wrap at 2 KiB. The EEPROM page instructions (0xB0/0xD0)
//   are not modelled: unknown instructions.
// - The S8253's flash page instructions: 0x30 AH AL and 0x50 AH AL with a
//   64-byte page (AL's low six bits ignored). The 0x50 data bytes fill a
//   page buffer; when the instruction is complete (and the chip not busy)
//   the page is programmed (new = old AND data) and the chip is busy for
//   4.5 ms, without data polling. Busy, the whole page is ignored.
//
// Socket: the chip can be taken out (RemoveChip) and a fresh erased one put
// in (InsertChip). With no chip MISO idles at 1 and nothing is executed. An
// automatic exchange for production-loop runs (SetAutoSwap, option swap=):
// after the chip has seen RST fall (the processor released) `falls` times,
// it is taken out at that fall; the next `absentRises` rises of RST find the
// socket empty (so that many identification attempts see no chip); at the
// rise after those a fresh erased chip is in, and counting starts again for
// it. Every chip in the socket so far, the first included, counts in
// ChipsInserted(). The lock=, flash= and eeprom= contents belong to the chip
// the kit starts with; exchanged chips come erased and unlocked.
//
// Persistence: PersistFlash / PersistEeprom load a raw file when it exists
// and save the memory to it (through a temporary file renamed into place) at
// every fall of RST after the programming changed anything, and at
// destruction. A save that fails is kept in PersistError() (empty once a
// later save succeeded); the destructor never throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial_lines.h"
#include "sim/chip_model.h"

namespace kavro {
class IClock;
class TVirtualClock;
}

namespace kavro::sim {

inline constexpr std::int64_t kDefaultOscillatorHz = 12'000'000;
inline constexpr std::int64_t kMaxOscillatorHz = 1'000'000'000;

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
    ReadFuses,
    ReadEeprom,
    WriteEeprom,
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
inline constexpr std::size_t kInstructionCount = 13;

struct TInstructionRecord {
    std::array<std::uint8_t, 4> Bytes; // the first four bytes sent
    std::uint16_t Length;              // 4, or a page instruction's head and page
    TInstruction Kind;
    TOutcome Outcome;
    std::int64_t TimeNs; // when its last bit was taken in
};

class TSimKit final : public ISerialLines {
public:
    TSimKit(const TChipModel& chip, IClock& clock, std::int64_t oscillatorHz = kDefaultOscillatorHz);
    // Saves the memories to the files given to PersistFlash / PersistEeprom.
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
    // The data EEPROM (empty on chips without one).
    std::span<const std::uint8_t> Eeprom() const { return FEeprom; }
    std::span<std::uint8_t> Eeprom() { return FEeprom; }
    // Lock bits LB1..LB3 in bits 0..2, a programmed bit being 1, whatever
    // the chip's read polarity.
    std::uint8_t LockBits() const { return FLockBits; }
    void SetLockBits(std::uint8_t bits) { FLockBits = bits & 0x07; }
    // Lock mode 1..4 in effect: mode m has LB1..LB(m-1) programmed.
    void SetLockMode(unsigned mode);
    // A byte write cycle of `us` microseconds instead of the model's (a
    // chip slower than its data sheet, say).
    void SetWriteCycleUs(std::uint32_t us) { FWriteCycleNs = static_cast<std::int64_t>(us) * 1000; }
    std::uint8_t Fuses() const { return FFuses; }
    void SetFuses(std::uint8_t nibble) { FFuses = nibble & 0x0F; }

    // Raw memory files: a shorter file fills the memory from address 0 and
    // the rest reads 0xFF; a longer one is cut. Failures raise Exception.
    void LoadFlashFile(const std::string& path);
    void SaveFlashFile(const std::string& path) const;
    void LoadEepromFile(const std::string& path);
    void SaveEepromFile(const std::string& path) const;
    // Load the file when it exists and keep saving the memory to it (see
    // Persistence above). Raise Exception when the file cannot be read.
    void PersistFlash(const std::string& path);
    void PersistEeprom(const std::string& path);
    // The last failed save's message; empty when none failed since the last
    // successful one.
    const std::string& PersistError() const { return FPersistError; }

    // The socket (see Socket above). InsertChip puts a fresh erased chip in,
    // taking out the one there first; while RST is high it counts as RST
    // rising at that moment for the new chip.
    void RemoveChip();
    void InsertChip();
    bool ChipPresent() const { return FPresent; }
    std::uint64_t ChipsInserted() const { return FChipsInserted; }
    // falls = 0 turns the automatic exchange off.
    void SetAutoSwap(std::uint32_t falls, std::uint32_t absentRises = 0);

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
    std::uint64_t MosiSetupViolations() const { return FMosiSetupViolations; }
    std::uint64_t EarlyReads() const { return FEarlyReads; }
    // Every broken timing rule: short phases, setup after RST, MOSI setup
    // and early reads.
    std::uint64_t TimingViolations() const
    {
        return FShortPulses + FSetupViolations + FMosiSetupViolations + FEarlyReads;
    }
    // Page data bytes that came in while a write cycle still ran.
    std::uint64_t LostPageBytes() const { return FLostPageBytes; }
    std::uint64_t PageBytesWritten() const { return FPageBytesWritten; }
    std::uint64_t Instructions() const { return FInstructions; }
    std::uint64_t Count(TOutcome outcome) const { return FOutcomes[static_cast<std::size_t>(outcome)]; }
    // Completed instructions of a kind, whatever became of them.
    std::uint64_t Count(TInstruction kind) const { return FKinds[static_cast<std::size_t>(kind)]; }
    // Instructions that did not act (every outcome but Done and Polled).
    std::uint64_t Ignored() const;

    // The last instructions, oldest first; at most the log limit of them
    // (default 4096; 0 keeps no log).
    std::vector<TInstructionRecord> Log() const;
    void SetLogLimit(std::size_t limit);
    void ClearLog();

private:
    std::int64_t NowNs();
    std::int64_t RuleNowNs();
    std::int64_t OscPeriodsNs(std::uint64_t periods) const;
    void ResetFraming();
    void RisingEdge(std::int64_t now);
    void FallingEdge(std::int64_t now);
    void TakeBit(std::int64_t now);
    void ByteReceived(std::uint8_t value, std::int64_t now);
    // The three-byte instructions, taken into the four-byte frame's places
    // (address in bytes 2 and 3, data in byte 4).
    void ThreeByteReceived(std::uint8_t value, std::int64_t now);
    void DecodeThreeByte();
    std::uint8_t BeginAnswer(std::int64_t now);
    std::uint8_t SignatureByte() const;
    void Complete(std::int64_t now);
    TOutcome Execute(std::int64_t now);
    bool IsBusy(std::int64_t now) const { return now < FBusyUntilNs; }
    std::uint32_t Address(std::uint8_t high, std::uint8_t low) const;
    std::uint32_t EepromAddress(std::uint8_t high, std::uint8_t low) const;
    std::uint8_t LockBitsAnswer() const;
    TOutcome WriteLockBits();
    void StartWriteCycle(std::int64_t now, std::uint32_t pollAddress, bool eeprom);
    void PageDataByte(std::uint16_t offset, std::uint8_t value, std::int64_t now);
    std::uint32_t PageAddress(std::uint16_t offset) const;
    void CheckMosiSetup(std::int64_t now);
    void ShiftMiso(std::int64_t now);
    void Record(TOutcome outcome, std::int64_t now);
    void RstFell();
    void RstRose(std::int64_t now);
    void SavePersisted();

    const TChipModel& FChip;
    IClock& FClock;
    const TVirtualClock* FVirtualClock; // FClock when it is one
    std::int64_t FFrequency;
    std::int64_t FOscillatorHz;
    std::int64_t FMinPhaseNs;
    std::int64_t FSetupNs;
    std::int64_t FWriteCycleNs;

    // The chip in the socket.
    std::vector<std::uint8_t> FFlash;
    std::vector<std::uint8_t> FEeprom;
    std::vector<std::uint8_t> FPageBuffer; // a buffered page write's data
    std::uint8_t FLockBits = 0;
    std::uint8_t FFuses = kDefaultFuses;
    bool FPresent = true;
    std::uint64_t FChipsInserted = 1;
    std::uint32_t FSwapFalls = 0;  // automatic exchange after this many falls of RST
    std::uint32_t FSwapAbsent = 0; // rises of RST with the socket empty
    std::uint32_t FFallsSeen = 0;  // by the chip in the socket
    bool FSwapping = false;        // taken out by the automatic exchange
    std::uint32_t FAbsentLeft = 0;

    std::string FFlashPath;
    std::string FEepromPath;
    std::string FPersistError;
    bool FDirty = false; // memories changed since the last save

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
    std::int64_t FMosiChangeNs = 0;
    std::int64_t FMisoShiftNs = -1; // the last edge that shifted MISO; -1: none since RST rose
    std::uint8_t FShiftIn = 0;
    int FBitCount = 0;
    std::uint8_t FOutByte = 0xFF; // answer for the byte in progress
    std::uint16_t FByteIndex = 0;
    std::uint16_t FFrameLength = 4;
    TInstruction FKind = TInstruction::Unknown;
    std::array<std::uint8_t, 4> FFrame{};
    TOutcome FAnswerOutcome = TOutcome::Done; // fixed when a read's answer began

    // Self-timed cycles.
    std::int64_t FBusyUntilNs = 0;
    bool FWriteCycle = false; // the busy time is a write cycle (data polling)
    bool FErasing = false;    // the busy time is a chip erase
    std::uint32_t FPollAddress = 0;
    bool FPollEeprom = false; // the write cycle is an EEPROM byte's

    std::uint64_t FClockPulses = 0;
    std::uint64_t FShortPulses = 0;
    std::uint64_t FSetupViolations = 0;
    std::uint64_t FMosiSetupViolations = 0;
    std::uint64_t FEarlyReads = 0;
    std::uint64_t FLostPageBytes = 0;
    std::uint64_t FPageBytesWritten = 0;
    std::uint64_t FInstructions = 0;
    std::array<std::uint64_t, kOutcomeCount> FOutcomes{};
    std::array<std::uint64_t, kInstructionCount> FKinds{};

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
// at 0). Options (numbers decimal; paths cannot hold a comma):
//   flash=FILE   raw flash image, loaded on open when the file exists, saved
//                at releases of RST and on close (see Persistence)
//   eeprom=FILE  the same for the data EEPROM (chips with one only)
//   osc=HZ       oscillator, default 12 MHz
//   cycle=US     a byte write cycle of US microseconds instead of the model's
//   lock=N       the chip starts in lock mode N (1..4)
//   swap=N       automatic chip exchange after N falls of RST (see Socket)
//   absent=N     with swap=: rises of RST that find the socket empty (0)
//   adapter=NAME a USB-serial adapter model in front of the kit (the
//                profiles of sim/adapter_model.h: "ftdi", "ch341", ...)
// A kit without a chip accepts and ignores them. Returns nullptr when the
// text names no such kit, has an unknown or malformed option, or a memory
// file cannot be read, lies in a folder that does not exist or cannot be
// opened for writing.
std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock);
// The same; when it returns nullptr, refusal (if given) receives why, to
// follow the port's "nelze otevřít:" ("simulovaný procesor AT89S99
// neexistuje (jsou ...)").
std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock, std::string* refusal);

} // namespace kavro::sim
