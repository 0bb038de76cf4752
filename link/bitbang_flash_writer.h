#pragma once
// TBitBangFlashWriter: erase, write and read-back through a transport that
// paces its waits itself (a buffered bit-bang stream such as an FTDI
// adapter's), where every answer the host waits for costs a round trip and
// every wait is idle samples at the pins.
//
// - No data polling (a poll's answer is a round trip): every programmed
//   byte's last bit comes no sooner than the chip's longest byte write cycle
//   (fast mode) or the default mode's 5 ms after the one before; the next
//   instruction's first bits are clocked meanwhile. A whole image goes in a
//   few large rounds.
// - Page writes (fast mode, on the chips that have them) for the pages where
//   they cost less than byte writes: the 0x50 head and a page of data bytes, each
//   data byte paced as a byte write is (each starts its own write cycle).
// - The read-back asks for a page of answers per round: the 0x30 page read
//   on the page-mode chips in fast mode, else a page's byte reads queued as
//   one exchange.
// - Fast mode's programming enable raises RST, waits 10 ms and repeats the
//   instruction until the chip answers, as on the serial port; in fast mode
//   the start-up uses it too (the chip is not known yet then).

#include <cstdint>
#include <optional>
#include <span>

#include "link/flash_strategy.h"

namespace kavro {

class TBitBangFlashWriter final : public TDefaultFlashWriter {
public:
    // chip nullptr: not recognised (the default waits).
    TBitBangFlashWriter(TIspBus& bus, IIspTiming& timing, IClock& clock, const TChipDescriptor* chip, bool fast);

    std::uint8_t ProgrammingEnable() override;
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress) override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress) override;
    // Every write is paced by time alone: the bytes written are read back
    // and a lost one written again (ConfirmByReadBack).
    bool ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack) override
    {
        ConfirmByReadBack(image, readBack);
        return true;
    }
    bool Fast() const override { return FFast; }

    // Whether `bytes` bytes of one page cost less in a page write.
    bool PageWriteCheaper(std::int32_t bytes) const;

protected:
    // Nothing: WriteImage paces each programmed byte itself.
    void AwaitWritten(std::uint16_t address, std::uint8_t value) override;

private:
    std::uint32_t CycleUs() const;
    std::int32_t PageBytes() const;
    void Program(std::span<const std::uint8_t> out);
    // The chip's bytes [first, first + length) into `bytes` (those with
    // `wanted` false may be skipped and read 0xFF), in one round.
    void ReadPage(std::int32_t first, std::int32_t length, const std::uint8_t* wanted, std::uint8_t* bytes);

    IIspTiming& FTiming;
    IClock& FClock;
    const TChipDescriptor* FChip;
    bool FFast;
    // Microseconds clocked since the last write cycle began; none: no cycle
    // runs.
    std::optional<std::uint32_t> FSinceCycleUs;
};

// Estimated microseconds of writing and verifying `bytes` bytes (none of
// them 0xFF) through a transport that paces its waits, when one byte takes
// byteUs to clock (IIspTiming::ExchangeUs at the bit phase), in either mode
// (fast: as on the slowest page-mode chip); the fixed waits included.
double EstimatePacedWriteVerifyUs(std::int32_t bytes, double byteUs, bool fast);

// The strategy on the bus's transport, which paces its waits itself; sets
// the bus's release wait to match.
std::unique_ptr<IFlashStrategy> PickBitBangFlashStrategy(TIspBus& bus, IClock& clock, const TChipDescriptor* chip,
                                                         bool fastRequested);

} // namespace kavro
