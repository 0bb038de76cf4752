#include "link/flash_strategy.h"

#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/bitbang_flash_writer.h"
#include "link/chip_table.h"
#include "link/isp_bus.h"
#include "link/timing.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;

// Waits of the default sequence, in milliseconds.
constexpr std::uint32_t kEraseMs = 500;    // chip erase cycle
constexpr std::uint32_t kByteWriteMs = kDefaultByteWriteMs;
constexpr std::int64_t kByteWriteUs = kByteWriteMs * 1000;

constexpr std::int64_t kByteReadLength = TIspInstruction::kFrameBytes; // bytes clocked by a byte read

// "0x" and four upper-case hexadecimal digits.
std::string HexAddress(std::uint16_t address)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += kDigits[(address >> shift) & 0xF];
    return text;
}

std::int64_t CountsOf(std::int64_t us, std::int64_t frequency)
{
    return us * frequency / 1'000'000;
}

} // namespace

std::int32_t ReadPaddedPage(TMemoryStream& stream, std::span<std::uint8_t> page, std::size_t length)
{
    std::fill(page.begin(), page.end(), kErased);
    const std::size_t bytes = std::min(length, page.size());
    stream.Read(page.data(), bytes);
    return static_cast<std::int32_t>(
        std::count_if(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(bytes),
                      [](std::uint8_t b) { return b != kErased; }));
}

std::uint8_t TDefaultFlashWriter::ProgrammingEnable()
{
    return FBus.EnableSequence();
}

void TDefaultFlashWriter::ChipErase()
{
    FBus.Send(FBus.Encoding().chipErase());
    FBus.PauseMs(kEraseMs);
}

void TDefaultFlashWriter::AwaitWritten(std::uint16_t, std::uint8_t)
{
    FBus.PauseMs(kByteWriteMs);
}

void TDefaultFlashWriter::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    image.SetPosition(0);
    const std::int64_t size = image.Size();
    for (std::int64_t i = 0; i < size; ++i) {
        const auto address = static_cast<std::uint16_t>(image.Position());
        std::uint8_t value = kErased;
        image.Read(&value, 1);
        if (value == kErased)
            continue;
        FBus.Send(FBus.Encoding().writeByte(address, value));
        AwaitWritten(address, value);
        if (progress)
            progress(static_cast<std::int32_t>(i));
    }
    image.SetPosition(0);
}

void TDefaultFlashWriter::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                   const TProgressEvent& progress)
{
    destination.SetPosition(0);
    source.SetPosition(0);
    for (std::int32_t i = 0; i < count; ++i) {
        // A source shorter than count reads as erased there: nothing to check.
        std::uint8_t expected = kErased;
        source.Read(&expected, 1);
        if (expected == kErased) {
            destination.Write(&kErased, 1);
            continue;
        }
        // The expected byte goes out as the read's fourth byte, which the
        // chip ignores.
        const std::uint8_t answer = FBus.Send(FBus.Encoding().readByte(static_cast<std::uint16_t>(i), expected));
        destination.Write(&answer, 1);
        if (progress)
            progress(i);
    }
    destination.SetPosition(0);
    source.SetPosition(0);
}

void TDefaultFlashWriter::ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress)
{
    destination.SetSize(0);
    destination.SetPosition(0);
    for (std::int32_t address = 0; address < count; ++address) {
        const std::uint8_t answer = FBus.Send(FBus.Encoding().readByte(static_cast<std::uint16_t>(address), 0x00));
        destination.Write(&answer, 1);
        if (progress)
            progress(address);
    }
    destination.SetPosition(0);
}

// The line operations per byte written and verified: the default sets DTR,
// reads CTS and pulses the clock for each of the 64 bits of a write and a
// read instruction and waits 5 ms after the write. Fixed waits of a run:
// 2.2 s.
double TDefaultFlashWriter::EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs)
{
    const double d = delayUs;
    const double c = opCostUs;
    return 2'200'000 + bytes * (64 * (3 * d + 4 * c) + kByteWriteUs);
}

TFastByteFlashWriter::TFastByteFlashWriter(TIspBus& bus, IIspTiming& timing, IClock& clock,
                                           const TChipDescriptor& chip)
    : TDefaultFlashWriter(bus), FTiming(timing), FClock(clock), FChip(chip)
{
}

// RST rises, and after 10 ms Programming Enable is repeated every 10 ms until
// the chip answers 0x69 (within 200 ms), instead of the fixed 100 ms settle
// waits; with no answer the default sequence follows.
// Fast mode waits the chip's own erase time (and enters programming afresh
// on a chip whose timing is uncertain).
void TFastByteFlashWriter::ChipErase()
{
    FBus.Send(TIspInstruction::ChipErase());
    FBus.PauseMs(FChip.fastEraseMs);
    if (FChip.timing == TCertainty::Uncertain)
        ProgrammingEnable();
}

std::uint8_t TFastByteFlashWriter::ProgrammingEnable()
{
    return FBus.AnsweredEnable(FClock, [this] { FLineCost = FTiming.LineCost(); });
}

// Waits `counts` of the clock, as a bit phase does: asleep but for its end.
void TFastByteFlashWriter::WaitCounts(std::int64_t counts)
{
    if (counts > 0)
        DelayCounts(FClock, counts);
}

double TFastByteFlashWriter::UsOfCounts(std::int64_t counts) const
{
    return static_cast<double>(counts) * 1e6 / static_cast<double>(FClock.Frequency());
}

// Data polling: while the chip programs a byte, reading that byte answers
// with its MSB complemented; once the answer's MSB equals the written one
// the cycle is over. The chip fixes a read's answer when its fourth byte
// begins, about three quarters into the instruction (the first three bytes
// cost what the write's did): the first poll starts so that its answer comes
// once the longest write cycle is over, and at a long delay that is at once.
// A poll costs about what the write instruction did, plus its answer's
// reads and DTR changes. When that is more than what is left of the longest
// write cycle, the rest of that cycle is waited out instead and no poll is
// sent (the verification finds a chip that was slower still). Otherwise a
// poll is sent only when it ends within the default mode's wait, and
// whatever the polls leave of that wait is waited out: fast mode is never
// slower than the default. When the chip never answers so (no chip, or a
// byte whose bits were already cleared), the run goes on after the default
// wait; verification then finds the byte.
void AwaitReadBack(TIspBus& bus, const TChipDescriptor& chip, std::uint16_t address, std::uint8_t value)
{
    constexpr std::uint32_t kPollUs = 1000;
    constexpr int kPolls = 100;
    for (int poll = 0; poll < kPolls; ++poll) {
        bus.Pause(kPollUs);
        if (bus.Send(bus.Encoding().readByte(address, 0x00)) == value)
            return;
    }
    throw Exception("Procesor " + std::string(chip.name) + " nezapsal bajt na adresu " + HexAddress(address) +
                    " ani za " + std::to_string(kPolls * kPollUs / 1000) + " ms");
}

// The erase waits, then programming starts afresh: whether the chip needs
// it is not known.
void TReadBackFlashWriter::ChipErase()
{
    TDefaultFlashWriter::ChipErase();
    ProgrammingEnable();
}

void TReadBackFlashWriter::AwaitWritten(std::uint16_t address, std::uint8_t value)
{
    AwaitReadBack(FBus, FChip, address, value);
}

// A chip without data polling waits out its longest write cycle; one whose
// timing is uncertain reads each byte back until it is written.
void TFastByteFlashWriter::AwaitWritten(std::uint16_t address, std::uint8_t value)
{
    if (FChip.timing == TCertainty::Uncertain) {
        AwaitReadBack(FBus, FChip, address, value);
        return;
    }
    const std::int64_t start = FClock.Counter();
    const std::int64_t frequency = FClock.Frequency();
    const std::int64_t limit = CountsOf(kByteWriteUs, frequency);
    const std::int64_t firstAnswer = CountsOf(FChip.byteWriteUs, frequency);
    const std::int64_t written = FTiming.LastExchangeCounts();
    const std::int64_t pollCost = written + 8 * (std::max<std::int64_t>(FLineCost.drive, 0) + FLineCost.sense);
    if (FChip.flashRead != TFlashRead::PagesAndPolling || pollCost > firstAnswer - (FClock.Counter() - start)) {
        // Paced by time alone: the margin, and the written bytes confirmed
        // when no verification follows.
        WaitCounts(CountsOf(PacedWriteCycleUs(FChip.byteWriteUs), frequency) - (FClock.Counter() - start));
        FTimePaced = true;
        return;
    }
    WaitCounts(firstAnswer - written * 3 / 4 - (FClock.Counter() - start));
    bool done = false;
    while (!done && limit - (FClock.Counter() - start) > pollCost) {
        const std::uint8_t answer = FBus.Send(TIspInstruction::ReadByte(address));
        done = ((answer ^ value) & 0x80) == 0;
    }
    if (!done)
        WaitCounts(limit - (FClock.Counter() - start));
}

void TFastByteFlashWriter::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                    const TProgressEvent& progress)
{
    destination.SetPosition(0);
    source.SetPosition(0);
    ReadBackPages(destination, source, count, progress);
    destination.SetPosition(0);
    source.SetPosition(0);
}

// Page read-back: a page's bytes to check come by one 0x30 instruction or by
// byte reads, whichever costs less. A page read clocks the whole page but
// reads only the bytes to check (the instruction goes to the lines in runs
// of bytes read and bytes only clocked); a byte read clocks four bytes for
// each byte it reads. Behind an adapter with a cached modem status reading
// is what costs (every bit read waits out the read wait), so the bytes the
// source holds as 0xFF cost a page read no wait; a page with only a few
// bytes to check still goes byte by byte. Bytes the source holds as 0xFF
// read back as 0xFF, as in the byte-wise read-back.
void TFastByteFlashWriter::ReadBackPages(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                         const TProgressEvent& progress)
{
    const std::int32_t pageBytes = FChip.flashPageSize;
    const std::size_t head = TIspInstruction::PageHeadLength(pageBytes);
    const auto pageReadLength = static_cast<double>(head) + pageBytes; // bytes clocked by a page read
    // A bit clocked, and what reading one costs on top: the status read and
    // what is left of the read wait after the low phase, the rising edge and
    // the high phase (the line-by-line transport's lean path).
    const double phaseUs = FBus.BitPhase();
    const double driveUs = UsOfCounts(std::max<std::int64_t>(FLineCost.drive, 0));
    const double clockBitUs = 2 * phaseUs + 2 * driveUs;
    const double readBitUs = UsOfCounts(std::max<std::int64_t>(FLineCost.sense, 0)) +
                             std::max(0.0, FBus.Transport().ReadWait() - (2 * phaseUs + driveUs));
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(pageBytes));
    std::vector<std::uint8_t> chip(expected.size());
    std::vector<std::uint8_t> answers(head + expected.size());
    for (std::int32_t first = 0; first < count; first += pageBytes) {
        const std::int32_t length = std::min(pageBytes, count - first);
        const auto bytes = static_cast<std::size_t>(length);
        const std::int32_t checked = ReadPaddedPage(source, expected, bytes);
        const double pageUs = pageReadLength * 8 * clockBitUs + checked * 8 * readBitUs;
        const double byteUs = checked * (kByteReadLength * 8 * clockBitUs + 8 * readBitUs);
        if (checked == 0 || byteUs < pageUs) {
            for (std::int32_t k = 0; k < length; ++k)
                if (expected[k] != kErased)
                    chip[k] = FBus.Send(TIspInstruction::ReadByte(static_cast<std::uint16_t>(first + k)));
        } else {
            ReadPageChecked(static_cast<std::uint16_t>(first), expected, answers);
            std::copy(answers.begin() + static_cast<std::ptrdiff_t>(head), answers.end(), chip.begin());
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

// The page read in runs: the head and the bytes the page holds as 0xFF only
// clocked, the others read.
void TFastByteFlashWriter::ReadPageChecked(std::uint16_t first, std::span<const std::uint8_t> expected,
                                           std::span<std::uint8_t> answers)
{
    const TIspInstruction read = TIspInstruction::ReadPage(first, FChip.flashPageSize);
    const std::span<const std::uint8_t> out = read.Bytes();
    const std::size_t head = read.Answers().first;
    const auto wanted = [&](std::size_t k) { return k >= head && expected[k - head] != kErased; };
    std::fill(answers.begin(), answers.end(), kErased);
    FBus.CheckInterrupt();
    for (std::size_t at = 0; at < out.size();) {
        const bool read = wanted(at);
        std::size_t end = at + 1;
        while (end < out.size() && wanted(end) == read)
            ++end;
        const std::size_t run = end - at;
        FBus.Transport().Exchange(out.subspan(at, run), answers.subspan(at, run),
                                  read ? TAnswerBytes::All(run) : TAnswerBytes::None());
        at = end;
    }
}

// Fast mode pulses the clock, changes DTR about every other bit and reads no
// CTS for the write, polls when that is cheaper than the longest write cycle
// (else waits that cycle), and reads back in pages (two phases, two clock
// edges and one CTS read a bit). Fixed waits of a run:
// start-up, erase and two answered enables.
double TFastByteFlashWriter::EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs,
                                                   std::uint32_t byteWriteUs, std::int32_t pageSize)
{
    const double d = delayUs;
    const double c = opCostUs;
    const double write = 32 * (2 * d + 2 * c) + 16 * c;
    const double poll = write + 8 * c + 16 * c;
    const double wait = poll > byteWriteUs
                            ? static_cast<double>(byteWriteUs)
                            : std::min<double>(std::max(byteWriteUs - 0.75 * write, 0.0) + poll, kByteWriteUs);
    const double verify = 8 * (2 * d + 3 * c) * (pageSize + 2) / pageSize;
    return 1'220'000 + bytes * (write + wait + verify);
}


bool TFastByteFlashWriter::ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack)
{
    if (!FTimePaced)
        return false;
    ConfirmByReadBack(image, readBack);
    return true;
}

void TDefaultFlashWriter::ConfirmByReadBack(TMemoryStream& image, TMemoryStream& readBack)
{
    const auto count = static_cast<std::int32_t>(image.Size());
    readBack.SetSize(count);
    ReadBack(readBack, image, count, {});
    const std::vector<std::uint8_t>& expected = image.Bytes();
    const std::vector<std::uint8_t>& got = readBack.Bytes();
    // A byte the chip does not hold is written again with the default
    // sequence's wait and read again.
    for (std::int32_t address = 0; address < count; ++address) {
        const auto at = static_cast<std::size_t>(address);
        if (expected[at] == kErased || got[at] == expected[at])
            continue;
        const auto chipAddress = static_cast<std::uint16_t>(address);
        FBus.Send(TIspInstruction::WriteByte(chipAddress, expected[at]));
        FBus.PauseMs(kByteWriteMs);
        const std::uint8_t again = FBus.Send(TIspInstruction::ReadByte(chipAddress));
        readBack.SetPosition(address);
        readBack.Write(&again, 1);
    }
    readBack.SetPosition(0);
    image.SetPosition(0);
}


std::unique_ptr<IFlashStrategy> PickFlashStrategy(TIspBus& bus, IClock& clock, const TChipDescriptor* chip,
                                                  bool fastRequested)
{
    IIspTransport& transport = bus.Transport();
    const bool uncertain = chip != nullptr && chip->timing == TCertainty::Uncertain;
    if (transport.PacesWaits() && !uncertain)
        return PickBitBangFlashStrategy(bus, clock, chip, fastRequested);
    // A bit-bang stream has no read-back polling of its own: the default
    // sequence polls through the bus.
    const bool fast = fastRequested && chip != nullptr && FastModeOn(*chip) && !transport.PacesWaits();
    // The lean bit path reads the answer a phase after the chip shifts it.
    // A chip that shifts on the rising edge has two phases on the exact
    // path, the one the doctor's check measures: it keeps that path and
    // gains its speed from whole pages.
    transport.SetLean(fast && chip->phase == TSamplePhase::BeforePulse);
    // Fast mode does not wait after letting the processor run: the next
    // programming enable waits for the chip's own answer instead.
    bus.SetSettleOnRelease(!fast);
    bus.SetShortSettle(fast);
    if (fast && chip->pageWrite != TFlashPageWrite::None)
        return std::make_unique<TFastPageFlashWriter>(bus, transport, clock, *chip);
    if (fast)
        return std::make_unique<TFastByteFlashWriter>(bus, transport, clock, *chip);
    if (uncertain)
        return std::make_unique<TReadBackFlashWriter>(bus, *chip);
    return std::make_unique<TDefaultFlashWriter>(bus);
}

double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs, bool fast)
{
    if (!fast)
        return TDefaultFlashWriter::EstimateWriteVerifyUs(bytes, delayUs, opCostUs);
    // As on the slowest chip with paced page writes, with its strategy.
    const TChipDescriptor* slowest = nullptr;
    for (const TChipDescriptor& chip : ChipTable())
        if (chip.pageWrite == TFlashPageWrite::ByteCycles && (slowest == nullptr || chip.byteWriteUs >= slowest->byteWriteUs))
            slowest = &chip;
    if (slowest == nullptr)
        return TDefaultFlashWriter::EstimateWriteVerifyUs(bytes, delayUs, opCostUs);
    const auto estimate =
        slowest->pageWrite == TFlashPageWrite::ByteCycles ? TFastPageFlashWriter::EstimateWriteVerifyUs : TFastByteFlashWriter::EstimateWriteVerifyUs;
    return estimate(bytes, delayUs, opCostUs, PacedWriteCycleUs(slowest->byteWriteUs), slowest->flashPageSize);
}

} // namespace kavro
