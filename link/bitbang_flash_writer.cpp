#include "link/bitbang_flash_writer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/chip_table.h"
#include "link/isp_bus.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kDefaultByteWriteUs = kDefaultByteWriteMs * 1000;

} // namespace

TBitBangFlashWriter::TBitBangFlashWriter(TIspBus& bus, IIspTiming& timing, IClock& clock,
                                         const TChipDescriptor* chip, bool fast)
    : TDefaultFlashWriter(bus), FTiming(timing), FClock(clock), FChip(chip), FFast(fast)
{
}

std::uint8_t TBitBangFlashWriter::ProgrammingEnable()
{
    if (!FFast)
        return TDefaultFlashWriter::ProgrammingEnable();
    return FBus.AnsweredEnable(FClock);
}

// Fast mode on a known chip goes a page of its own at a time; otherwise the
// byte instructions go out in runs of the largest page.
std::int32_t TBitBangFlashWriter::PageBytes() const
{
    return FFast && FChip != nullptr ? FChip->flashPageSize : kLargestFlashPage;
}

std::uint32_t TBitBangFlashWriter::CycleUs() const
{
    return FFast && FChip != nullptr ? PacedWriteCycleUs(FChip->byteWriteUs) : kDefaultByteWriteUs;
}

// Clocks `out`, whose last bit starts a write cycle, no sooner than a cycle
// after the last one began (the bits clocked since count towards it).
void TBitBangFlashWriter::Program(std::span<const std::uint8_t> out)
{
    const std::uint32_t clocking = FTiming.ExchangeUs(out.size());
    if (FSinceCycleUs && *FSinceCycleUs + clocking < CycleUs())
        FBus.Pause(CycleUs() - *FSinceCycleUs - clocking);
    std::array<std::uint8_t, TIspInstruction::kFrameBytes> ignored{};
    FBus.Transport().Exchange(out, std::span(ignored).first(out.size()), TAnswerBytes::None());
    FSinceCycleUs = 0;
}

void TBitBangFlashWriter::AwaitWritten(std::uint16_t, std::uint8_t)
{
}

// Byte writes cost a write instruction each, and no less than a cycle; a
// page write its head and a page of data bytes, each no less than a cycle.
bool TBitBangFlashWriter::PageWriteCheaper(std::int32_t bytes) const
{
    const double byteWrite = std::max(CycleUs(), FTiming.ExchangeUs(TIspInstruction::kFrameBytes));
    const double pageByte = std::max(CycleUs(), FTiming.ExchangeUs(1));
    const std::int32_t pageBytes = PageBytes();
    return FTiming.ExchangeUs(TIspInstruction::PageHeadLength(pageBytes)) + pageBytes * pageByte < bytes * byteWrite;
}

void TBitBangFlashWriter::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    image.SetPosition(0);
    FSinceCycleUs.reset();
    const bool pages = FFast && FChip != nullptr && FChip->pageWrite == TFlashPageWrite::ByteCycles;
    const std::int64_t size = image.Size();
    const std::int32_t pageBytes = PageBytes();
    std::vector<std::uint8_t> data(static_cast<std::size_t>(pageBytes));
    for (std::int64_t first = 0; first < size; first += pageBytes) {
        const std::int32_t bytes =
            ReadPaddedPage(image, data, static_cast<std::size_t>(std::min<std::int64_t>(pageBytes, size - first)));
        if (bytes == 0)
            continue;
        FBus.CheckInterrupt();
        if (pages && PageWriteCheaper(bytes)) {
            // The head goes with the first data byte: its last bit starts
            // the first cycle.
            auto head = TIspInstruction::WritePageHead(static_cast<std::uint16_t>(first), pageBytes);
            head.push_back(data[0]);
            Program(head);
            for (std::int32_t k = 1; k < pageBytes; ++k)
                Program({&data[k], 1});
            for (std::int32_t k = 0; k < pageBytes; ++k)
                if (data[k] != kErased && progress)
                    progress(static_cast<std::int32_t>(first + k));
            continue;
        }
        for (std::int32_t k = 0; k < pageBytes; ++k) {
            if (data[k] == kErased)
                continue;
            const auto address = static_cast<std::uint16_t>(first + k);
            FBus.CheckInterrupt();
            Program(TIspInstruction::WriteByte(address, data[k]).Bytes());
            if (progress)
                progress(static_cast<std::int32_t>(first + k));
        }
    }
    // The last byte's cycle in full before anything else (the processor let
    // run, say), and every byte handed to the adapter: a failure is the
    // write's.
    if (FSinceCycleUs)
        FBus.Pause(CycleUs());
    FSinceCycleUs.reset();
    FBus.Flush();
    image.SetPosition(0);
}

void TBitBangFlashWriter::ReadPage(std::int32_t first, std::int32_t length, const std::uint8_t* wanted,
                                   std::uint8_t* bytes)
{
    std::fill(bytes, bytes + length, kErased);
    const auto count = std::count(wanted, wanted + length, 1);
    if (count == 0)
        return;
    // A page read clocks its head and the page; fewer byte reads cost less.
    const std::int32_t pageBytes = PageBytes();
    const auto head = static_cast<std::int32_t>(TIspInstruction::PageHeadLength(pageBytes));
    const auto pageReadFrom = (head + pageBytes) / static_cast<std::int32_t>(TIspInstruction::kFrameBytes);
    if (FFast && FChip != nullptr && FastModeOn(*FChip) && first % pageBytes == 0 && count >= pageReadFrom) {
        std::array<std::uint8_t, TIspInstruction::kMaxBytes> answers{};
        FBus.Send(TIspInstruction::ReadPage(static_cast<std::uint16_t>(first), pageBytes),
                  std::span(answers).first(static_cast<std::size_t>(head + pageBytes)));
        std::copy_n(answers.begin() + head, length, bytes);
        return;
    }
    std::vector<std::uint8_t> out;
    for (std::int32_t k = 0; k < length; ++k) {
        if (!wanted[k])
            continue;
        const auto read = TIspInstruction::ReadByte(static_cast<std::uint16_t>(first + k));
        out.insert(out.end(), read.Bytes().begin(), read.Bytes().end());
    }
    std::vector<std::uint8_t> in(out.size(), kErased);
    FBus.CheckInterrupt();
    FBus.Transport().Exchange(out, in, TAnswerBytes::All(out.size()));
    std::size_t at = TIspInstruction::kFrameBytes - 1;
    for (std::int32_t k = 0; k < length; ++k) {
        if (!wanted[k])
            continue;
        bytes[k] = in[at];
        at += TIspInstruction::kFrameBytes;
    }
}

void TBitBangFlashWriter::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                   const TProgressEvent& progress)
{
    destination.SetPosition(0);
    source.SetPosition(0);
    const std::int32_t pageBytes = PageBytes();
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(pageBytes));
    std::vector<std::uint8_t> wanted(expected.size());
    std::vector<std::uint8_t> chip(expected.size());
    for (std::int32_t first = 0; first < count; first += pageBytes) {
        const std::int32_t length = std::min(pageBytes, count - first);
        ReadPaddedPage(source, expected, static_cast<std::size_t>(length));
        for (std::int32_t k = 0; k < length; ++k)
            wanted[k] = expected[k] != kErased;
        ReadPage(first, length, wanted.data(), chip.data());
        for (std::int32_t k = 0; k < length; ++k)
            if (wanted[k] && progress)
                progress(first + k);
        destination.Write(chip.data(), static_cast<std::size_t>(length));
    }
    destination.SetPosition(0);
    source.SetPosition(0);
}

void TBitBangFlashWriter::ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress)
{
    destination.SetSize(0);
    destination.SetPosition(0);
    const std::int32_t pageBytes = PageBytes();
    const std::vector<std::uint8_t> wanted(static_cast<std::size_t>(pageBytes), 1);
    std::vector<std::uint8_t> chip(wanted.size());
    for (std::int32_t first = 0; first < count; first += pageBytes) {
        const std::int32_t length = std::min(pageBytes, count - first);
        ReadPage(first, length, wanted.data(), chip.data());
        destination.Write(chip.data(), static_cast<std::size_t>(length));
        if (progress)
            for (std::int32_t k = 0; k < length; ++k)
                progress(first + k);
    }
    destination.SetPosition(0);
}

// Every programmed byte no sooner than a write cycle after the one before,
// its instruction clocked meanwhile; the read-back in pages (fast mode) or
// in byte reads queued a page at a time. Fixed waits as on the serial path:
// start-up, erase and settles.
double EstimatePacedWriteVerifyUs(std::int32_t bytes, double byteUs, bool fast)
{
    std::uint32_t cycleUs = kDefaultByteWriteUs;
    std::int32_t pageSize = 0; // byte reads
    if (fast) {
        const TChipDescriptor* slowest = nullptr;
        for (const TChipDescriptor& chip : ChipTable())
            if (chip.pageWrite == TFlashPageWrite::ByteCycles &&
                (slowest == nullptr || chip.byteWriteUs >= slowest->byteWriteUs))
                slowest = &chip;
        if (slowest != nullptr) {
            cycleUs = PacedWriteCycleUs(slowest->byteWriteUs);
            pageSize = slowest->flashPageSize;
        }
    }
    const double write = std::max<double>(cycleUs, TIspInstruction::kFrameBytes * byteUs);
    const double verify = pageSize > 0 ? byteUs * (pageSize + 2) / pageSize : TIspInstruction::kFrameBytes * byteUs;
    return (fast ? 560'000 : 2'200'000) + bytes * (write + verify);
}

std::unique_ptr<IFlashStrategy> PickBitBangFlashStrategy(TIspBus& bus, IClock& clock, const TChipDescriptor* chip,
                                                         bool fastRequested)
{
    // Before the chip is known (the start-up) fast mode's programming
    // enable already waits for the chip's answer instead of the settle
    // waits; it falls back to the default sequence when nothing answers.
    const bool fast = fastRequested && (chip == nullptr || FastModeOn(*chip));
    bus.SetSettleOnRelease(!fast);
    return std::make_unique<TBitBangFlashWriter>(bus, bus.Transport(), clock, chip, fast);
}

} // namespace kavro
