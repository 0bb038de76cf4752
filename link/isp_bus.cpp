/*
 * Builds the chip's serial programming instructions, each marked with the answer bytes that
 * matter, and sends them through a transport. Two encoding tables give the same operations in
 * four-byte or three-byte form, and the bus sends its enable in the form FEncoding points to. The
 * bus also keeps the order of clock idle, reset changes and pauses that leads up to that enable,
 * and remembers the run state and the phases it hands to the transport.
 */
#include "link/isp_bus.h"

#include "core/clock.h"
#include "core/interrupt.h"

namespace kavro {

namespace {

// The instruction set, spelled once.
constexpr std::uint8_t kReadByte = 0x20;
constexpr std::uint8_t kReadFuses = 0x21;
constexpr std::uint8_t kReadLock = 0x24;
constexpr std::uint8_t kReadSignature = 0x28;
constexpr std::uint8_t kReadPage = 0x30;
constexpr std::uint8_t kWriteByte = 0x40;
constexpr std::uint8_t kWritePage = 0x50;
constexpr std::uint8_t kReadEeprom = 0xA0;
constexpr std::uint8_t kWriteEeprom = 0xC0;
constexpr std::uint8_t kControl = 0xAC; // enable, erase and lock writes
constexpr std::uint8_t kEnable = 0x53;
constexpr std::uint8_t kErase = 0x80;
constexpr std::uint8_t kWriteLockBase = 0xE0;

constexpr std::uint32_t kLineSettleMs = 100; // after the clock goes idle and after every reset change
constexpr std::uint32_t kShortSettleMs = 10;  // the same in fast mode
constexpr std::uint32_t kEnableRetryMs = 10;  // fast mode: between answered enables
constexpr std::int64_t kEnableWithinMs = 200; // and how long they are tried

constexpr std::uint8_t High(std::uint16_t address)
{
    return static_cast<std::uint8_t>(address >> 8);
}
constexpr std::uint8_t Low(std::uint16_t address)
{
    return static_cast<std::uint8_t>(address);
}

// Answer positions count from 0, so 3 is the fourth byte.
constexpr TAnswerBytes kFourth = TAnswerBytes::Only(3);
constexpr TAnswerBytes kNone = TAnswerBytes::None();

} // namespace

TIspInstruction::TIspInstruction(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                 TAnswerBytes answers)
    : FBytes{b0, b1, b2, b3}, FAnswers(answers)
{
}

// The fourth byte is only padding here: the length is cut to 3, and an answer, if there is one, is
// the third byte.
TIspInstruction TIspInstruction::ThreeBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, bool answers)
{
    TIspInstruction instruction{b0, b1, b2, 0x00, answers ? TAnswerBytes::Only(2) : kNone};
    instruction.FLength = 3;
    return instruction;
}

TIspInstruction TIspInstruction::ProgrammingEnable()
{
    return {kControl, kEnable, 0x00, 0x00, kFourth};
}

TIspInstruction TIspInstruction::ChipErase()
{
    return {kControl, kErase, 0x00, 0x00, kNone};
}

TIspInstruction TIspInstruction::ReadSignature(std::uint8_t high, std::uint8_t low)
{
    return {kReadSignature, high, low, 0x00, kFourth};
}

TIspInstruction TIspInstruction::ReadByte(std::uint16_t address, std::uint8_t filler)
{
    return {kReadByte, High(address), Low(address), filler, kFourth};
}

TIspInstruction TIspInstruction::WriteByte(std::uint16_t address, std::uint8_t value)
{
    return {kWriteByte, High(address), Low(address), value, kNone};
}

TIspInstruction TIspInstruction::ReadPage(std::uint16_t first, std::int32_t pageBytes)
{
    const std::size_t head = PageHeadLength(pageBytes);
    const auto bytes = static_cast<std::size_t>(pageBytes);
    // A head of two leaves the third byte to the page's first data byte.
    TIspInstruction instruction{kReadPage, High(first), head > 2 ? Low(first) : std::uint8_t{0x00}, 0x00,
                                {head, bytes}};
    // The answers start right after the head, so a head of 3 makes the instruction pageBytes + 3
    // bytes long.
    instruction.FLength = head + bytes;
    return instruction;
}

std::vector<std::uint8_t> TIspInstruction::WritePageHead(std::uint16_t first, std::int32_t pageBytes)
{
    std::vector<std::uint8_t> head{kWritePage, High(first), Low(first)};
    // A head of two drops the low address byte. The page data is not part of the result.
    head.resize(PageHeadLength(pageBytes));
    return head;
}

TIspInstruction TIspInstruction::WriteLock(std::uint8_t bits)
{
    // The bits go into the low end of the second byte: 0x03 gives 0xE3.
    return {kControl, static_cast<std::uint8_t>(kWriteLockBase | bits), 0x00, 0x00, kNone};
}

TIspInstruction TIspInstruction::ReadLock()
{
    return {kReadLock, 0x00, 0x00, 0x00, kFourth};
}

TIspInstruction TIspInstruction::ReadFuses()
{
    return {kReadFuses, 0x00, 0x00, 0x00, kFourth};
}

TIspInstruction TIspInstruction::ReadEeprom(std::uint16_t address)
{
    return {kReadEeprom, High(address), Low(address), 0x00, kFourth};
}

TIspInstruction TIspInstruction::WriteEeprom(std::uint16_t address, std::uint8_t value)
{
    return {kWriteEeprom, High(address), Low(address), value, kNone};
}

std::uint8_t TIspBus::Send(const TIspInstruction& instruction)
{
    std::array<std::uint8_t, TIspInstruction::kMaxBytes> answers{};
    Send(instruction, answers);
    // The last byte sent is the one that carries the answer: index 3 in a four-byte instruction, 2
    // in a three-byte one.
    return answers[instruction.Length() - 1];
}

void TIspBus::Send(const TIspInstruction& instruction, std::span<std::uint8_t> answers)
{
    // Checked before the first byte goes out, so an interrupt raised here leaves no instruction
    // half sent.
    CheckInterrupt();
    std::array<std::uint8_t, TIspInstruction::kMaxBytes> unused{};
    const std::size_t length = instruction.Length();
    // A span shorter than the instruction is left untouched, not filled in part; the answers then
    // go to the scratch buffer. An empty span thus means the caller does not want them.
    const auto in = answers.size() >= length ? answers.first(length) : std::span(unused).first(length);
    FTransport.Exchange(instruction.Bytes(), in, instruction.Answers());
}

std::uint8_t TIspBus::TransferByte(std::uint8_t out)
{
    std::uint8_t in = 0xFF;
    FTransport.Exchange({&out, 1}, {&in, 1}, TAnswerBytes::All(1));
    return in;
}

// Changes the line without a pause; the caller does the waiting.
void TIspBus::DriveResetLine(bool run)
{
    FTransport.SetResetLine(run);
    FRunning = run;
}

void TIspBus::SetResetLine(bool run)
{
    DriveResetLine(run);
    // Entering reset is followed by a pause in either mode; a release is followed by one only when
    // FSettleOnRelease is set.
    if (!run || FSettleOnRelease)
        PauseMs(FShortSettle ? kShortSettleMs : kLineSettleMs);
}

// The quick way in: one rise of RST, then enables repeated until the chip gives kEnableAnswer. If
// none does in time, the full EnableSequence runs and its answer is returned, whatever it is.
std::uint8_t TIspBus::AnsweredEnable(IClock& clock, const std::function<void()>& withClockIdle)
{
    // A rise of RST starts the chip's framing afresh: let the processor run
    // first unless it is known to run.
    if (Running() != true)
        DriveResetLine(true);
    SetClockIdle();
    if (withClockIdle)
        withClockIdle();
    // Not SetResetLine, whose pause depends on FShortSettle; here the wait is kEnableRetryMs in
    // either mode.
    DriveResetLine(false);
    PauseMs(kEnableRetryMs);
    const std::int64_t start = clock.Counter();
    // Milliseconds to clock counts: at 1,000,000 counts a second, 200 ms is 200,000 and the 10 ms
    // retry is 10,000.
    const std::int64_t within = kEnableWithinMs * clock.Frequency() / 1000;
    const std::int64_t retry = static_cast<std::int64_t>(kEnableRetryMs) * clock.Frequency() / 1000;
    for (;;) {
        const std::uint8_t answer = Send(FEncoding->programmingEnable());
        if (answer == kEnableAnswer)
            return answer;
        // The coming pause is counted in, so no retry is begun that would end past the limit: at
        // 190 ms one more is made, at 191 ms none.
        if (clock.Counter() - start + retry > within)
            break;
        PauseMs(kEnableRetryMs);
    }
    return EnableSequence();
}

// Goes into reset, out and in again, so that RST rises afresh whatever its level was before. The
// clock must be idle first. The pauses add up to 300 ms, or 30 ms with FShortSettle, plus one more
// when FSettleOnRelease is set.
std::uint8_t TIspBus::EnableSequence()
{
    SetClockIdle();
    PauseMs(FShortSettle ? kShortSettleMs : kLineSettleMs);
    SetResetLine(false);
    SetResetLine(true);
    SetResetLine(false);
    // The chip's answer (0x69 in the fourth byte) is for the callers to
    // judge; the instruction itself goes on regardless.
    return Send(FEncoding->programmingEnable());
}

namespace {

// The AT89S8252/S53: byte 1 holds A12..A8 in bits 7..3 and A13 in bit 2 (the
// code) or A10..A8 in bits 5..3 (the data EEPROM), then the kind in bits
// 1..0 (01 read, 10 write; with bit 2 set for the EEPROM); byte 2 holds
// A7..A0. Lock bits: 0xAC, then LB1..LB3 in bits 7..5, a 0 programming one,
// and 111.
constexpr std::uint8_t kThreeRead = 0x01;
constexpr std::uint8_t kThreeWrite = 0x02;
constexpr std::uint8_t kThreeEeprom = 0x04;
// Equal to kThreeEeprom by value only: this is a whole second byte, sent after kControl.
constexpr std::uint8_t kThreeErase = 0x04;
constexpr std::uint8_t kThreeLock = 0x07;

std::uint8_t ThreeCode(std::uint16_t address, std::uint8_t kind)
{
    // Address 0x2A5B, read: A12..A8 give 0x50, A13 gives 0x04 and the kind 0x01, together 0x55.
    // The low byte 0x5B is sent separately.
    return static_cast<std::uint8_t>(((address >> 5) & 0xF8) | ((address >> 11) & 0x04) | kind);
}

std::uint8_t ThreeEeprom(std::uint16_t address, std::uint8_t kind)
{
    // Address 0x0234, write: A10..A8 are 2, which gives 0x10, and with 0x04 and 0x02 the byte is
    // 0x16. Address bits above A10 are dropped.
    return static_cast<std::uint8_t>(((address >> 8) & 0x07) << 3 | kThreeEeprom | kind);
}

constexpr TInstructionEncoding kFourByte{
    .programmingEnable = TIspInstruction::ProgrammingEnable,
    .chipErase = TIspInstruction::ChipErase,
    .readByte = TIspInstruction::ReadByte,
    .writeByte = TIspInstruction::WriteByte,
    .readEeprom = TIspInstruction::ReadEeprom,
    .writeEeprom = TIspInstruction::WriteEeprom,
    .writeLock = TIspInstruction::WriteLock,
};

constexpr TInstructionEncoding kThreeByte{
    .programmingEnable = [] { return TIspInstruction::ThreeBytes(kControl, kEnable, 0x00, false); },
    .chipErase = [] { return TIspInstruction::ThreeBytes(kControl, kThreeErase, 0x00, false); },
    .readByte = [](std::uint16_t address, std::uint8_t filler) {
        // The filler goes out in the third byte, while the data comes back.
        return TIspInstruction::ThreeBytes(ThreeCode(address, kThreeRead), Low(address), filler, true);
    },
    .writeByte = [](std::uint16_t address, std::uint8_t value) {
        return TIspInstruction::ThreeBytes(ThreeCode(address, kThreeWrite), Low(address), value, false);
    },
    .readEeprom = [](std::uint16_t address) {
        return TIspInstruction::ThreeBytes(ThreeEeprom(address, kThreeRead), Low(address), 0x00, true);
    },
    .writeEeprom = [](std::uint16_t address, std::uint8_t value) {
        return TIspInstruction::ThreeBytes(ThreeEeprom(address, kThreeWrite), Low(address), value, false);
    },
    .writeLock = [](std::uint8_t field) {
        // LB1 in bit 7, LB2 in bit 6, LB3 in bit 5; a 0 programs the bit.
        const auto high = static_cast<std::uint8_t>((field & 1) << 7 | (field & 2) << 5 | (field & 4) << 3);
        // A field of 6 has only LB1 clear: 0x40 | 0x20 | 0x07 = 0x67, which programs LB1. A field
        // of 7 gives 0xE7 and programs none.
        return TIspInstruction::ThreeBytes(kControl, static_cast<std::uint8_t>(high | kThreeLock), 0x00, false);
    },
};

} // namespace

const TInstructionEncoding& EncodingOf(TInstructionSet set)
{
    // Any set other than ThreeByte gets the four-byte table. Both tables are static, so the
    // reference stays valid.
    return set == TInstructionSet::ThreeByte ? kThreeByte : kFourByte;
}

void TIspBus::SetPhase(TSamplePhase phase)
{
    FPhase = phase;
    FTransport.SetSamplePhase(phase);
}

void TIspBus::SetBitPhase(std::uint32_t us)
{
    FBitPhaseUs = us;
    FTransport.SetBitPhase(us);
}

void TIspBus::CheckInterrupt() const
{
    // Without an interrupt source attached, this check does nothing.
    if (FInterrupt != nullptr && FInterrupt->Raised())
        throw TInterrupted(FInterrupt->Signal());
}

} // namespace kavro
