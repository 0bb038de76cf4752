// Fast mode's page writer: a page of data bytes behind one head, paced by
// the chip's write cycle or its page buffer, and the pages' read-back.
#include <algorithm>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/chip_table.h"
#include "link/flash_strategy.h"
#include "link/isp_bus.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;

std::int64_t CountsOf(std::int64_t us, std::int64_t frequency)
{
    return us * frequency / 1'000'000;
}

} // namespace

void TFastPageFlashWriter::ChipErase()
{
    FUnchecked.clear();
    AwaitLastDataByte();
    TFastByteFlashWriter::ChipErase();
}

void TFastPageFlashWriter::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    FUnchecked.clear();
    image.SetPosition(0);
    const std::int64_t size = image.Size();
    const std::int32_t pageBytes = FChip.flashPageSize;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(pageBytes));
    for (std::int64_t first = 0; first < size; first += pageBytes) {
        const std::int32_t bytes =
            ReadPaddedPage(image, data, static_cast<std::size_t>(std::min<std::int64_t>(pageBytes, size - first)));
        if (bytes == 0)
            continue;
        if (PageWriteCheaper(bytes))
            WritePage(static_cast<std::int32_t>(first), data, progress);
        else
            WriteBytes(static_cast<std::int32_t>(first), data, progress);
    }
    AwaitLastDataByte();
    image.SetPosition(0);
}

// Byte writes cost the write instruction and the longest write cycle each;
// a page write costs its head and a page of data bytes, each no sooner
// than a write cycle after the one before, or, into a page buffer, the page
// write cycle after them. A bit: two phases, two clock edges and a DTR
// change about every other bit.
bool TFastPageFlashWriter::PageWriteCheaper(std::int32_t bytes) const
{
    const double bitUs = 2.0 * FBus.BitPhase() + 2.5 * UsOfCounts(std::max<std::int64_t>(FLineCost.drive, 0));
    const double byteUs = 8 * bitUs;
    const double cycleUs = PacedWriteCycleUs(FChip.byteWriteUs);
    const double headBytes = static_cast<double>(TIspInstruction::PageHeadLength(FChip.flashPageSize));
    const double pageUs = Buffered() ? (headBytes + FChip.flashPageSize) * byteUs + PacedWriteCycleUs(FChip.pageWriteUs)
                                     : headBytes * byteUs + FChip.flashPageSize * std::max(byteUs, cycleUs);
    const double byteWritesUs = bytes * (TIspInstruction::kFrameBytes * byteUs + cycleUs);
    return pageUs < byteWritesUs;
}

void TFastPageFlashWriter::PaceDataByte()
{
    if (!FLastDataByte)
        return;
    // The chip takes a byte's last bit on its last rising edge, a phase
    // before the byte's end.
    const double leadUs = static_cast<double>(FTiming.ExchangeUs(1)) - FBus.BitPhase();
    const double leftUs =
        static_cast<double>(PacedWriteCycleUs(FChip.byteWriteUs)) - UsOfCounts(FClock.Counter() - *FLastDataByte) -
        leadUs;
    if (leftUs > 0)
        FBus.Pause(static_cast<std::uint32_t>(leftUs) + 1);
}

bool TFastPageFlashWriter::Buffered() const
{
    return FChip.pageWrite == TFlashPageWrite::Buffered;
}

void TFastPageFlashWriter::AwaitLastDataByte()
{
    if (!FLastDataByte)
        return;
    const std::uint32_t cycleUs = PacedWriteCycleUs(Buffered() ? FChip.pageWriteUs : FChip.byteWriteUs);
    WaitCounts(CountsOf(cycleUs, FClock.Frequency()) - (FClock.Counter() - *FLastDataByte));
    FLastDataByte.reset();
}

// The instruction goes out a byte at a time so that each data byte can be
// paced, or at once into a page buffer after the previous page's cycle; it
// is never cut short (the interrupt is checked before it).
void TFastPageFlashWriter::WritePage(std::int32_t first, const std::vector<std::uint8_t>& data,
                                     const TProgressEvent& progress)
{
    FBus.CheckInterrupt();
    IIspTransport& transport = FBus.Transport();
    auto head = TIspInstruction::WritePageHead(static_cast<std::uint16_t>(first), FChip.flashPageSize);
    if (Buffered()) {
        AwaitLastDataByte();
        head.insert(head.end(), data.begin(), data.end());
        std::vector<std::uint8_t> ignored(head.size());
        transport.Exchange(head, ignored, TAnswerBytes::None());
        FLastDataByte = FClock.Counter();
        for (std::int32_t k = 0; k < FChip.flashPageSize; ++k)
            if (data[k] != kErased && progress)
                progress(first + k);
        FUnchecked.push_back({first, data});
        return;
    }
    std::array<std::uint8_t, TIspInstruction::kMaxHeadBytes> ignored{};
    transport.Exchange(head, std::span(ignored).first(head.size()), TAnswerBytes::None());
    for (std::int32_t k = 0; k < FChip.flashPageSize; ++k) {
        PaceDataByte();
        transport.Exchange({&data[k], 1}, std::span(ignored).first(1), TAnswerBytes::None());
        FLastDataByte = FClock.Counter();
        if (data[k] != kErased && progress)
            progress(first + k);
    }
    FUnchecked.push_back({first, data});
}

void TFastPageFlashWriter::WriteBytes(std::int32_t first, const std::vector<std::uint8_t>& data,
                                      const TProgressEvent& progress)
{
    AwaitLastDataByte();
    for (std::int32_t k = 0; k < FChip.flashPageSize; ++k) {
        if (data[k] == kErased)
            continue;
        const auto address = static_cast<std::uint16_t>(first + k);
        FBus.Send(TIspInstruction::WriteByte(address, data[k]));
        AwaitWritten(address, data[k]);
        if (progress)
            progress(first + k);
    }
}

void TFastPageFlashWriter::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                    const TProgressEvent& progress)
{
    AwaitLastDataByte();
    TFastByteFlashWriter::ReadBack(destination, source, count, progress);
    const std::vector<std::uint8_t> expected = source.Bytes();
    std::vector<std::uint8_t> got = destination.Bytes();
    for (const TWrittenPage& page : FUnchecked) {
        for (std::int32_t k = 0; k < FChip.flashPageSize; ++k) {
            const std::int32_t address = page.first + k;
            const auto at = static_cast<std::size_t>(address);
            if (address >= count || at >= expected.size() || at >= got.size() || page.data[k] == kErased ||
                expected[at] != page.data[k] || got[at] == page.data[k])
                continue;
            ++FFallbackBytes;
            const auto chipAddress = static_cast<std::uint16_t>(address);
            FBus.Send(TIspInstruction::WriteByte(chipAddress, page.data[k]));
            AwaitWritten(chipAddress, page.data[k]);
            const std::uint8_t again = FBus.Send(TIspInstruction::ReadByte(chipAddress));
            destination.SetPosition(address);
            destination.Write(&again, 1);
        }
    }
    FUnchecked.clear();
    destination.SetPosition(0);
}

// A written bit: two phases, two clock edges and a DTR change about every
// other bit; a bit read back: two phases, two edges and a CTS read. Each
// data byte no sooner than the longest write cycle after the one before.
// Fixed waits: the start-up's four short settles, two answered enables and
// the erase.
double TFastPageFlashWriter::EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs,
                                                   std::uint32_t byteWriteUs, std::int32_t pageSize)
{
    const double d = delayUs;
    const double c = opCostUs;
    const double page = pageSize;
    const double write = std::max<double>(8 * (2 * d + 2.5 * c), byteWriteUs) * (page + 2) / page;
    const double verify = 8 * (2 * d + 3 * c) * (page + 2) / page;
    return 560'000 + bytes * (write + verify);
}

bool TFastPageFlashWriter::ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack)
{
    if (FUnchecked.empty() && !FTimePaced)
        return false;
    readBack.SetSize(image.Size());
    ReadBack(readBack, image, static_cast<std::int32_t>(image.Size()), {});
    image.SetPosition(0);
    return true;
}

void TFastPageFlashWriter::ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress)
{
    FUnchecked.clear();
    AwaitLastDataByte();
    TFastByteFlashWriter::ReadFlash(destination, count, progress);
}

} // namespace kavro
