// Fast mode of the kit interface: fewer line operations and fewer fixed
// waits, for ports where every line operation costs a USB transfer.
//
// - DTR is set only when the bit to send differs from the line's level, and
//   CTS is read only for the bytes whose answer is used.
// - After a written byte no poll answers before the chip's write cycle is
//   over, and a data-polling read is sent only when it ends before
//   the default mode's 5 ms would: fast mode is never slower than the
//   default.
// - Programming enable raises RST, waits 10 ms and repeats the instruction
//   until the chip answers 0x69 (within 200 ms), instead of the fixed 100 ms
//   settle waits; with no answer it falls back to the default sequence.
#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/timing.h"

namespace kavro {

namespace {

constexpr std::uint8_t kProgrammingEnable[] = {0xAC, 0x53, 0x00, 0x00};
constexpr std::uint8_t kReadByte = 0x20;
constexpr std::uint8_t kReadPage = 0x30;
constexpr std::int32_t kPageSize = 256;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::int64_t kByteReadLength = 4;             // bytes clocked by a byte read
constexpr std::int64_t kPageReadLength = 2 + kPageSize; // and by a page read

constexpr std::int64_t kByteWriteUs = 5000;         // the default mode's wait after a written byte
// The byte write cycle is 400 us and 64 oscillator periods: over at every
// crystal from 3 MHz up by then.
constexpr std::int64_t kFirstAnswerUs = 425;
constexpr std::uint32_t kEnableSettleMs = 10;       // RST high before the first programming enable
constexpr std::int64_t kEnableWithinMs = 200;       // tries of programming enable until then
constexpr int kCostSamples = 16;                    // timed line operations at the first enable

// Instructions whose fourth byte carries no answer: the writes (flash and
// data EEPROM bytes) and every 0xAC instruction but programming enable
// (erase, lock bits). Every other instruction's answer is read.
bool AnswerUsed(const std::uint8_t* instruction)
{
    switch (instruction[0]) {
    case 0x40:
    case 0xC0: return false;
    case 0xAC: return instruction[1] == kProgrammingEnable[1];
    default: return true;
    }
}

std::int64_t MedianOf(std::array<std::int64_t, kCostSamples> samples)
{
    std::nth_element(samples.begin(), samples.begin() + kCostSamples / 2, samples.end());
    return samples[kCostSamples / 2];
}

} // namespace

// The bit as in TransferByte, without the operations whose effect is not
// needed. Bits not read come back as 1 (an idle line).
std::uint8_t TLORMAKITInterface::TransferByteFast(std::uint8_t out, bool answer)
{
    std::uint8_t result = answer ? 0x00 : 0xFF;
    for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        if (answer && FSampleEarly && FLines.GetMISO())
            result |= bit;
        const bool level = (out & bit) != 0;
        if (FMosiLevel != level) {
            FLines.SetMOSI(level);
            FMosiLevel = level;
        }
        DelayMicroseconds(FDelay);
        FLines.SetSCK(true);
        DelayMicroseconds(FDelay);
        FLines.SetSCK(false);
        DelayMicroseconds(FDelay);
        if (answer && !FSampleEarly && FLines.GetMISO())
            result |= bit;
    }
    return result;
}

void TLORMAKITInterface::SendInstructionFast(int count)
{
    const std::int64_t start = FClock.Counter();
    const bool framed = count % 4 == 0;
    for (int k = 0; k < count; ++k) {
        const bool answer = !framed || (k % 4 == 3 && AnswerUsed(&FTx[k - 3]));
        FRx[k] = TransferByteFast(FTx[k], answer);
    }
    FLastInstructionCounts = FClock.Counter() - start;
}

// With SCK low and RST not yet raised: the cost of setting a line (to the
// level it has, so nothing changes) and of reading the modem status.
void TLORMAKITInterface::MeasureFastLineCost()
{
    std::array<std::int64_t, kCostSamples> drive{};
    std::array<std::int64_t, kCostSamples> sense{};
    for (std::int64_t& counts : drive) {
        const std::int64_t start = FClock.Counter();
        FLines.SetSCK(false);
        counts = FClock.Counter() - start;
    }
    for (std::int64_t& counts : sense) {
        const std::int64_t start = FClock.Counter();
        FLines.GetMISO();
        counts = FClock.Counter() - start;
    }
    FDriveCounts = MedianOf(drive);
    FSenseCounts = MedianOf(sense);
}

bool TLORMAKITInterface::FastProgrammingEnable()
{
    // A rise of RST starts the chip's framing afresh: drop it first unless
    // it is known to be low.
    if (FRstLevel != false) {
        FLines.SetRST(false);
        FRstLevel = false;
    }
    FLines.SetSCK(false);
    if (FDriveCounts < 0)
        MeasureFastLineCost();
    FLines.SetRST(true);
    FRstLevel = true;
    FClock.SleepMs(kEnableSettleMs);
    const std::int64_t start = FClock.Counter();
    const std::int64_t within = kEnableWithinMs * FClock.Frequency() / 1000;
    const std::int64_t retry = static_cast<std::int64_t>(kEnableSettleMs) * FClock.Frequency() / 1000;
    for (;;) {
        CheckInterrupt();
        for (int k = 0; k < 4; ++k)
            FLastEnableAnswer = TransferByteFast(kProgrammingEnable[k], k == 3);
        if (FLastEnableAnswer == kEnableAnswer)
            return true;
        if (FClock.Counter() - start + retry > within)
            return false;
        FClock.SleepMs(kEnableSettleMs);
    }
}

// Waits `counts` of the clock, as a bit phase does: asleep but for its end.
void TLORMAKITInterface::WaitCounts(std::int64_t counts)
{
    if (counts > 0)
        DelayCounts(FClock, counts);
}

// Data polling: while the chip programs a byte, reading that byte answers
// with its MSB complemented; once the answer's MSB equals the written one
// the cycle is over. FTx holds the write instruction that was just sent.
// The chip fixes a read's answer when its fourth byte begins, about three
// quarters into the instruction (the first three bytes cost what the
// write's did): the first poll starts so that its answer comes once the
// write cycle is over at any crystal (400 us and 64 periods of 3 MHz), and
// at a long delay that is at once. A poll is sent
// only when it ends within the default mode's wait (a read costs about what
// the write instruction did, plus its answer's reads and DTR changes), and
// whatever the polls leave of that wait is waited out. When the chip never
// answers so (no chip, or a byte whose bits were already cleared), the run
// goes on after the default wait; verification then finds the byte.
void TLORMAKITInterface::PollWrittenByte()
{
    const std::uint8_t written = FTx[3];
    const std::int64_t start = FClock.Counter();
    const std::int64_t frequency = FClock.Frequency();
    const std::int64_t limit = kByteWriteUs * frequency / 1'000'000;
    const std::int64_t firstAnswer = kFirstAnswerUs * frequency / 1'000'000;
    const std::int64_t pollCost = FLastInstructionCounts + 8 * (std::max<std::int64_t>(FDriveCounts, 0) + FSenseCounts);
    WaitCounts(firstAnswer - FLastInstructionCounts * 3 / 4 - (FClock.Counter() - start));
    FTx[0] = kReadByte;
    FTx[3] = 0x00;
    bool done = false;
    while (!done && limit - (FClock.Counter() - start) > pollCost) {
        SendInstruction(4);
        done = ((FRx[3] ^ written) & 0x80) == 0;
    }
    if (!done)
        WaitCounts(limit - (FClock.Counter() - start));
    FTx[3] = written;
}

// Page read-back: one 0x30 instruction per 256-byte page that holds enough
// bytes to check (fewer than a page read's length in byte reads are read
// one by one), the answers filling the page from address low byte 0. Bytes the
// source holds as 0xFF read back as 0xFF, as in the byte-wise read-back.
void TLORMAKITInterface::ReadBackPages(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                       const TProgressEvent& progress)
{
    std::array<std::uint8_t, kPageSize> expected{};
    std::array<std::uint8_t, kPageSize> chip{};
    for (std::int32_t first = 0; first < count; first += kPageSize) {
        const std::int32_t length = std::min(kPageSize, count - first);
        const auto bytes = static_cast<std::size_t>(length);
        // A source shorter than count reads as erased there.
        std::fill(expected.begin(), expected.end(), kErased);
        source.Read(expected.data(), bytes);
        const auto checked = std::count_if(expected.begin(), expected.begin() + length,
                                           [](std::uint8_t b) { return b != kErased; });
        if (checked * kByteReadLength < kPageReadLength) {
            // A few bytes to check: their own reads clock fewer bits than
            // the whole page would (at a long delay, seconds fewer).
            for (std::int32_t k = 0; k < length; ++k) {
                if (expected[k] == kErased)
                    continue;
                const std::int32_t address = first + k;
                FTx[0] = kReadByte;
                FTx[1] = static_cast<std::uint8_t>(address >> 8);
                FTx[2] = static_cast<std::uint8_t>(address);
                FTx[3] = 0x00;
                SendInstruction(4);
                chip[k] = FRx[3];
            }
        } else {
            CheckInterrupt();
            TransferByteFast(kReadPage, false);
            TransferByteFast(static_cast<std::uint8_t>(first >> 8), false);
            for (std::uint8_t& answer : chip)
                answer = TransferByteFast(0x00, true);
        }
        for (std::int32_t k = 0; k < length; ++k) {
            if (expected[k] == kErased)
                continue;
            expected[k] = chip[k];
            if (progress)
                progress(first + k);
        }
        destination.Write(expected.data(), bytes);
    }
}

TLineCost SummariseLineCost(std::vector<double> samplesUs)
{
    TLineCost cost;
    if (samplesUs.empty())
        return cost;
    std::sort(samplesUs.begin(), samplesUs.end());
    const std::size_t n = samplesUs.size();
    cost.medianUs = n % 2 == 1 ? samplesUs[n / 2] : (samplesUs[n / 2 - 1] + samplesUs[n / 2]) / 2;
    cost.p90Us = samplesUs[std::min(n - 1, (n * 9 + 9) / 10 - 1)];
    return cost;
}

// The line operations of the two modes, per byte written and verified: the
// default sets DTR, reads CTS and pulses the clock for each of the 64 bits
// of a write and a read instruction and waits 5 ms after the write; fast
// mode pulses the clock, changes DTR about every other bit and reads no CTS
// for the write, polls when that is cheaper than the wait, and reads back in
// pages (two clock edges and one CTS read a bit). Fixed waits of a run:
// 2.2 s in the default mode; start-up, erase and two answered enables in
// fast mode.
double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs, bool fast)
{
    const double d = delayUs;
    const double c = opCostUs;
    const double n = bytes;
    if (!fast)
        return 2'200'000 + n * (64 * (3 * d + 4 * c) + kByteWriteUs);
    const double write = 32 * (3 * d + 2 * c) + 16 * c;
    const double poll = write + 8 * c + 16 * c;
    const double wait = std::min<double>(std::max(kFirstAnswerUs - 0.75 * write, 0.0) + poll, kByteWriteUs);
    const double verify = 8 * (3 * d + 3 * c) * (kPageSize + 2) / kPageSize;
    return 1'220'000 + n * (write + wait + verify);
}

} // namespace kavro
