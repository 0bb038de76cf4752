#pragma once
// TBitBangFlashWriter: erase, write and read-back through the buffered
// bit-bang stream of an FTDI adapter, where every answer the host waits for
// costs a USB round trip and every wait is idle samples at the pins.
//
// - No data polling (a poll's answer is a round trip): after a written byte
//   the stream waits out the chip's longest byte write cycle (fast mode) or
//   the default mode's 5 ms, counted from the byte's last bit; the next
//   instruction's first bits are clocked meanwhile, so that it completes
//   no sooner than that. A whole image goes in a few large rounds.
// - The read-back asks for a page of answers per round: the 0x30 page read
//   on the page-mode chips in fast mode, else a page's byte reads queued as
//   one exchange.
// - Fast mode's programming enable raises RST, waits 10 ms and repeats the
//   instruction until the chip answers, as on the serial port; in fast mode
//   the start-up uses it too (the chip is not known yet then).

#include <cstdint>

#include "link/flash_strategy.h"

namespace kavro {

class TFtdiBitBang;

class TBitBangFlashWriter final : public TDefaultFlashWriter {
public:
    // chip nullptr: not recognised (the default waits).
    TBitBangFlashWriter(TIspBus& bus, TFtdiBitBang& stream, IClock& clock, const TChipDescriptor* chip, bool fast);

    std::uint8_t ProgrammingEnable() override;
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress) override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress) override;
    bool Fast() const override { return FFast; }

protected:
    void AwaitWritten(std::uint16_t address, std::uint8_t value) override;

private:
    // The chip's bytes [first, first + length) into `bytes` (those with
    // `wanted` false may be skipped and read 0xFF), in one round.
    void ReadPage(std::int32_t first, std::int32_t length, const std::uint8_t* wanted, std::uint8_t* bytes);

    TFtdiBitBang& FStream;
    IClock& FClock;
    const TChipDescriptor* FChip;
    bool FFast;
};

// The strategy for an FTDI stream; sets the bus's release wait to match.
std::unique_ptr<IFlashStrategy> PickBitBangFlashStrategy(TIspBus& bus, TFtdiBitBang& stream, IClock& clock,
                                                         const TChipDescriptor* chip, bool fastRequested);

} // namespace kavro
