#include "link/bitbang_flash_writer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/chip_table.h"
#include "link/ftdi_bitbang.h"
#include "link/isp_bus.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr std::int32_t kPageBytes = static_cast<std::int32_t>(TIspInstruction::kPageBytes);
constexpr std::uint32_t kDefaultByteWriteUs = 5000; // the default mode's wait
constexpr std::uint32_t kEnableSettleMs = 10;
constexpr std::int64_t kEnableWithinMs = 200;
// A page read clocks 258 bytes; fewer byte reads than this cost less.
constexpr std::int32_t kPageReadFrom = (2 + kPageBytes) / 4;

} // namespace

TBitBangFlashWriter::TBitBangFlashWriter(TIspBus& bus, TFtdiBitBang& stream, IClock& clock,
                                         const TChipDescriptor* chip, bool fast)
    : TDefaultFlashWriter(bus), FStream(stream), FClock(clock), FChip(chip), FFast(fast)
{
}

std::uint8_t TBitBangFlashWriter::ProgrammingEnable()
{
    if (!FFast)
        return TDefaultFlashWriter::ProgrammingEnable();
    // A rise of RST starts the chip's framing afresh: drop it first unless
    // it is known to be low.
    if (FBus.ResetHigh() != false)
        FBus.DriveReset(false);
    FBus.SetClockIdle();
    FBus.DriveReset(true);
    FBus.PauseMs(kEnableSettleMs);
    const std::int64_t start = FClock.Counter();
    const std::int64_t within = kEnableWithinMs * FClock.Frequency() / 1000;
    const std::int64_t retry = static_cast<std::int64_t>(kEnableSettleMs) * FClock.Frequency() / 1000;
    for (;;) {
        const std::uint8_t answer = FBus.Send(TIspInstruction::ProgrammingEnable());
        if (answer == kEnableAnswer)
            return answer;
        if (FClock.Counter() - start + retry > within)
            break;
        FBus.PauseMs(kEnableSettleMs);
    }
    return FBus.EnableSequence();
}

// The next instruction (four bytes at the least) is clocked during the
// rest of the write cycle and completes after it.
void TBitBangFlashWriter::AwaitWritten(std::uint16_t, std::uint8_t)
{
    const std::uint32_t cycle = FFast && FChip != nullptr ? FChip->byteWriteUs : kDefaultByteWriteUs;
    const std::uint32_t next = FStream.ExchangeUs(TIspInstruction::kFrameBytes);
    if (cycle > next)
        FBus.Pause(cycle - next);
}

void TBitBangFlashWriter::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    TDefaultFlashWriter::WriteImage(image, progress);
    // The last byte's cycle in full before anything else (the processor let
    // run, say), and every byte handed to the adapter: a failure is the
    // write's.
    FBus.Pause(FStream.ExchangeUs(TIspInstruction::kFrameBytes));
    FStream.Flush();
}

void TBitBangFlashWriter::ReadPage(std::int32_t first, std::int32_t length, const std::uint8_t* wanted,
                                   std::uint8_t* bytes)
{
    std::fill(bytes, bytes + length, kErased);
    const auto count = std::count(wanted, wanted + length, 1);
    if (count == 0)
        return;
    if (FFast && FChip != nullptr && FChip->pageMode && first % kPageBytes == 0 && count >= kPageReadFrom) {
        std::array<std::uint8_t, TIspInstruction::kMaxBytes> answers{};
        FBus.Send(TIspInstruction::ReadPage(static_cast<std::uint8_t>(first >> 8)), answers);
        std::copy_n(answers.begin() + 2, length, bytes);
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
    FStream.Exchange(out, in, TAnswerBytes::All(out.size()));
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
    std::array<std::uint8_t, kPageBytes> expected{};
    std::array<std::uint8_t, kPageBytes> wanted{};
    std::array<std::uint8_t, kPageBytes> chip{};
    for (std::int32_t first = 0; first < count; first += kPageBytes) {
        const std::int32_t length = std::min(kPageBytes, count - first);
        // A source shorter than count reads as erased there.
        std::fill(expected.begin(), expected.end(), kErased);
        source.Read(expected.data(), static_cast<std::size_t>(length));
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
    std::array<std::uint8_t, kPageBytes> wanted{};
    wanted.fill(1);
    std::array<std::uint8_t, kPageBytes> chip{};
    for (std::int32_t first = 0; first < count; first += kPageBytes) {
        const std::int32_t length = std::min(kPageBytes, count - first);
        ReadPage(first, length, wanted.data(), chip.data());
        destination.Write(chip.data(), static_cast<std::size_t>(length));
        if (progress)
            for (std::int32_t k = 0; k < length; ++k)
                progress(first + k);
    }
    destination.SetPosition(0);
}

std::unique_ptr<IFlashStrategy> PickBitBangFlashStrategy(TIspBus& bus, TFtdiBitBang& stream, IClock& clock,
                                                         const TChipDescriptor* chip, bool fastRequested)
{
    // Before the chip is known (the start-up) fast mode's programming
    // enable already waits for the chip's answer instead of the settle
    // waits; it falls back to the default sequence when nothing answers.
    const bool fast = fastRequested && (chip == nullptr || chip->pageMode);
    bus.SetSettleOnRelease(!fast);
    return std::make_unique<TBitBangFlashWriter>(bus, stream, clock, chip, fast);
}

} // namespace kavro
