#pragma once
// The ISP bus: the chip's serial programming instructions as values, sent
// through one transport, with the reset line, the sampling phase, the bit
// phase and the interrupt check that every instruction goes through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "link/chip_table.h"
#include "link/isp_transport.h"

namespace kavro {

class IClock;

class TInterruptFlag;

// Programming Enable's fourth byte from a chip that is there.
inline constexpr std::uint8_t kEnableAnswer = 0x69;

// One instruction: its bytes and which of their answers are used. Every
// instruction is four bytes but the page instructions, which are a head (the
// opcode and the page's address) and a page of data.
class TIspInstruction {
public:
    static constexpr std::size_t kFrameBytes = 4;
    static constexpr std::size_t kMaxHeadBytes = 3;
    static constexpr std::size_t kMaxBytes = kMaxHeadBytes + static_cast<std::size_t>(kLargestFlashPage);

    // The length of a page instruction's head for pages of `pageBytes` (see
    // kLargestFlashPage).
    static constexpr std::size_t PageHeadLength(std::int32_t pageBytes)
    {
        return pageBytes < kLargestFlashPage ? kMaxHeadBytes : kMaxHeadBytes - 1;
    }

    static TIspInstruction ProgrammingEnable();
    static TIspInstruction ChipErase();
    // A signature byte, at the address the chip keeps it (its second and
    // third bytes; see the chip table).
    static TIspInstruction ReadSignature(std::uint8_t high, std::uint8_t low);
    // `filler` is the fourth byte sent (the chip ignores it).
    static TIspInstruction ReadByte(std::uint16_t address, std::uint8_t filler = 0x00);
    static TIspInstruction WriteByte(std::uint16_t address, std::uint8_t value);
    // The page of `pageBytes` bytes that starts at `first` (a multiple of
    // pageBytes); its answers are the page's bytes in address order.
    static TIspInstruction ReadPage(std::uint16_t first, std::int32_t pageBytes);
    // The head of the page write of the page at `first`; its data bytes
    // follow, each starting its own write cycle, so the writers clock them
    // out themselves.
    static std::vector<std::uint8_t> WritePageHead(std::uint16_t first, std::int32_t pageBytes);
    // 0xAC 0xE0|bits: which bits program which lock depends on the chip.
    static TIspInstruction WriteLock(std::uint8_t bits);
    static TIspInstruction ReadLock();
    static TIspInstruction ReadFuses();
    static TIspInstruction ReadEeprom(std::uint16_t address);
    static TIspInstruction WriteEeprom(std::uint16_t address, std::uint8_t value);

    // The AT89S8252/S53's three-byte instructions: the last byte answers
    // when `answers` is set.
    static TIspInstruction ThreeBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, bool answers);

    std::span<const std::uint8_t> Bytes() const { return {FBytes.data(), FLength}; }
    std::size_t Length() const { return FLength; }
    TAnswerBytes Answers() const { return FAnswers; }

private:
    TIspInstruction(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, TAnswerBytes answers);

    std::array<std::uint8_t, kMaxBytes> FBytes{};
    std::size_t FLength = kFrameBytes;
    TAnswerBytes FAnswers;
};

// One instruction set's encodings (see TInstructionSet in the chip table).
// The page, signature, lock read and fuse instructions exist in the four-byte
// set only and are TIspInstruction's own.
struct TInstructionEncoding {
    TIspInstruction (*programmingEnable)();
    TIspInstruction (*chipErase)();
    TIspInstruction (*readByte)(std::uint16_t address, std::uint8_t filler);
    TIspInstruction (*writeByte)(std::uint16_t address, std::uint8_t value);
    TIspInstruction (*readEeprom)(std::uint16_t address);
    TIspInstruction (*writeEeprom)(std::uint16_t address, std::uint8_t value);
    // The lock bits LB1..LB3 to program (bits 0..2 set).
    TIspInstruction (*writeLock)(std::uint8_t bits);
};
const TInstructionEncoding& EncodingOf(TInstructionSet set);

class TIspBus {
public:
    explicit TIspBus(IIspTransport& transport) : FTransport(transport) {}

    TIspBus(const TIspBus&) = delete;
    TIspBus& operator=(const TIspBus&) = delete;

    // Sends one instruction after the interrupt check and returns the
    // answer to its last byte, or puts every answer into `answers` when it
    // is at least as long as the instruction (a shorter one gets none).
    std::uint8_t Send(const TIspInstruction& instruction);
    void Send(const TIspInstruction& instruction, std::span<std::uint8_t> answers);
    // One byte out, the byte read meanwhile; no interrupt check.
    std::uint8_t TransferByte(std::uint8_t out);

    // run true lets the processor run (RST low), false holds it in reset.
    // Every change waits for the lines to settle, but letting the processor
    // run waits only while SetSettleOnRelease is on.
    void SetResetLine(bool run);
    // The same without a wait; what the bus set last.
    void DriveResetLine(bool run);
    std::optional<bool> Running() const { return FRunning; }
    void SetSettleOnRelease(bool settle) { FSettleOnRelease = settle; }
    // The settle waits of SetResetLine and EnableSequence: 100 ms, or 10 ms
    // when short (fast mode; the line sequence stays the same).
    void SetShortSettle(bool shortSettle) { FShortSettle = shortSettle; }
    // The default start of programming: clock idle, a settle wait, a reset
    // pulse, Programming Enable. Returns the answer to its fourth byte.
    std::uint8_t EnableSequence();
    // Fast mode's start of programming, timed by the chip's own answer: RST
    // dropped unless known low, the clock idle (then withClockIdle runs), RST
    // up, and after 10 ms Programming Enable every 10 ms until the chip
    // answers 0x69 (within 200 ms of the clock); without an answer the
    // default sequence follows. Returns the answer to the fourth byte.
    std::uint8_t AnsweredEnable(IClock& clock, const std::function<void()>& withClockIdle = {});

    void Pause(std::uint32_t us) { FTransport.Pause(us); }
    void PauseMs(std::uint32_t ms) { FTransport.Pause(ms * 1000); }
    void SetClockIdle() { FTransport.SetClockIdle(); }
    void Flush() { FTransport.Flush(); }

    void SetPhase(TSamplePhase phase);
    TSamplePhase Phase() const { return FPhase; }
    // The phase before the clock pulse (true) or after it.
    void SetSampleEarly(bool early) { SetPhase(early ? TSamplePhase::BeforePulse : TSamplePhase::AfterPulse); }
    // The instruction set the enable sequences and the data EEPROM use
    // (four-byte until set).
    void SetEncoding(const TInstructionEncoding& encoding) { FEncoding = &encoding; }
    const TInstructionEncoding& Encoding() const { return *FEncoding; }
    bool SampleEarly() const { return FPhase == TSamplePhase::BeforePulse; }
    void SetBitPhase(std::uint32_t us);
    std::uint32_t BitPhase() const { return FBitPhaseUs; }

    // Checked before every instruction (and by the transport in a long
    // wait); nullptr: never interrupted.
    void SetInterruptFlag(const TInterruptFlag* flag)
    {
        FInterrupt = flag;
        FTransport.SetInterruptFlag(flag);
    }
    const TInterruptFlag* InterruptFlag() const { return FInterrupt; }
    // Raises TInterrupted when the flag is up.
    void CheckInterrupt() const;

    IIspTransport& Transport() { return FTransport; }

private:
    IIspTransport& FTransport;
    TSamplePhase FPhase = TSamplePhase::BeforePulse;
    const TInstructionEncoding* FEncoding = &EncodingOf(TInstructionSet::FourByte);
    std::uint32_t FBitPhaseUs = 1000;
    bool FSettleOnRelease = true;
    bool FShortSettle = false;
    std::optional<bool> FRunning;
    const TInterruptFlag* FInterrupt = nullptr;
};

} // namespace kavro
