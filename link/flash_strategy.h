#pragma once
// Flash programming strategies: how a chip is brought into programming mode,
// erased, written and read back. One is picked when the chip is identified
// (PickFlashStrategy) by the chip and by the transport's timing
// (link/isp_timing.h); a new way of writing (page writes, say) is a new
// class here and a line in the pick.
//
//   TDefaultFlashWriter   the default mode's exact sequence: fixed settle
//                         waits, a 5 ms wait after each written byte, byte
//                         reads for the read-back
//   TFastByteFlashWriter  fast mode (page-mode chips): the lean bit path, a
//                         programming enable that waits for the chip's
//                         answer, after each byte data polling or the
//                         longest write cycle (whichever ends first; the
//                         cycle alone on chips without polling), the chip's
//                         own erase wait, and page reads for the read-back
//   TFastPageFlashWriter  fast mode on the chips with the page write: a page
//                         with many bytes to write goes in one 0x50
//                         instruction, its data bytes paced a write cycle
//                         apart (or at once into a page buffer); a page
//                         with few goes byte by byte
//   TBitBangFlashWriter   a transport that paces its waits itself
//                         (link/bitbang_flash_writer.h)
//
// Results, progress indices and streams are the same in every strategy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/isp_transport.h"

namespace kavro {

class IClock;
class TIspBus;
class TMemoryStream;
struct TChipDescriptor;

// The default mode's wait after a written byte: the byte write cycle, with a
// wide margin.
inline constexpr std::uint32_t kDefaultByteWriteMs = 5;

// The data sheets give the byte write cycle at its worst (the slowest
// crystal); a write paced by time alone, with no answer of the chip to
// tell when it is done, waits this much longer: chips outside the sheet's
// corner (temperature, supply, age) take longer. At least 12 %; 13 % covers
// a chip of 480 us against the sheet's 425 us. (A paced stream's own clock
// error has a margin of its own.)
inline constexpr std::uint32_t kWriteCycleMarginPercent = 13;
// The write cycle a time-paced write waits for a chip.
inline std::uint32_t PacedWriteCycleUs(std::uint32_t byteWriteUs)
{
    return byteWriteUs + (byteWriteUs * kWriteCycleMarginPercent + 99) / 100;
}

// Progress callback: the zero-based index of the byte just handled. May be
// empty; callers test it before every call.
using TProgressEvent = std::function<void(std::int32_t)>;

class IFlashStrategy {
public:
    virtual ~IFlashStrategy() = default;

    // Enters programming mode; returns Programming Enable's fourth answer.
    virtual std::uint8_t ProgrammingEnable() = 0;
    virtual void ChipErase() = 0;
    // Writes every byte of the image that is not 0xFF at its position,
    // reporting its index.
    virtual void WriteImage(TMemoryStream& image, const TProgressEvent& progress) = 0;
    // Reads back the bytes among the first count whose source byte is not
    // 0xFF (the rest read as 0xFF), reporting their indices.
    virtual void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                          const TProgressEvent& progress) = 0;
    // Reads every address from 0 to count - 1.
    virtual void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress) = 0;
    // After a write that no read-back follows: makes sure of what the
    // strategy could not be sure of while writing, and returns true with
    // what the chip holds in `readBack`; false when it was sure (nothing
    // read).
    virtual bool ConfirmWritten(TMemoryStream& /*image*/, TMemoryStream& /*readBack*/) { return false; }
    // True for the fast mode strategies.
    virtual bool Fast() const = 0;
};

class TDefaultFlashWriter : public IFlashStrategy {
public:
    explicit TDefaultFlashWriter(TIspBus& bus) : FBus(bus) {}

    std::uint8_t ProgrammingEnable() override;
    void ChipErase() override;
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress) override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress) override;
    bool Fast() const override { return false; }

    // Estimated microseconds of a run writing and verifying `bytes` bytes
    // (none of them 0xFF), the fixed waits included, when one line operation
    // costs opCostUs.
    static double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs);

protected:
    // After the byte's write instruction: until its write cycle is over.
    virtual void AwaitWritten(std::uint16_t address, std::uint8_t value);
    // Reads the image's bytes back into `readBack`, writes those the chip
    // does not hold again (the default sequence's wait) and reads them
    // again.
    void ConfirmByReadBack(TMemoryStream& image, TMemoryStream& readBack);

    TIspBus& FBus;
};

// After a byte write on a chip whose write cycle is not known: reads the
// byte back 1 ms after the write and then every 1 ms until it reads as
// written; raises Exception when it has not after 100 ms.
void AwaitReadBack(TIspBus& bus, const TChipDescriptor& chip, std::uint16_t address, std::uint8_t value);

// The default sequence on a chip whose timing is uncertain: each byte polled
// until it reads back, the erase followed by a fresh programming enable.
class TReadBackFlashWriter final : public TDefaultFlashWriter {
public:
    TReadBackFlashWriter(TIspBus& bus, const TChipDescriptor& chip) : TDefaultFlashWriter(bus), FChip(chip) {}

    void ChipErase() override;

protected:
    void AwaitWritten(std::uint16_t address, std::uint8_t value) override;

private:
    const TChipDescriptor& FChip;
};

class TFastByteFlashWriter : public TDefaultFlashWriter {
public:
    TFastByteFlashWriter(TIspBus& bus, IIspTiming& timing, IClock& clock, const TChipDescriptor& chip);

    std::uint8_t ProgrammingEnable() override;
    void ChipErase() override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    // A byte whose write was paced by time alone (no poll could answer in
    // time) may be lost on a chip slower than the margin: the bytes are
    // confirmed then.
    bool ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack) override;
    bool Fast() const override { return true; }

    static double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs,
                                        std::uint32_t byteWriteUs, std::int32_t pageSize);

protected:
    void AwaitWritten(std::uint16_t address, std::uint8_t value) override;
    void WaitCounts(std::int64_t counts);
    double UsOfCounts(std::int64_t counts) const;

    IIspTiming& FTiming;
    IClock& FClock;
    const TChipDescriptor& FChip;
    TLineCounts FLineCost;
    bool FTimePaced = false; // a byte write paced by time alone since the start

private:
    void ReadBackPages(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                       const TProgressEvent& progress);
    void ReadPageChecked(std::uint16_t first, std::span<const std::uint8_t> expected,
                         std::span<std::uint8_t> answers);
};

// Page writes. Each data byte of a 0x50 instruction starts its own write
// cycle when its last bit is in, so every data byte's last bit comes at
// least the longest write cycle after the previous one's (the wait goes
// through the bus's Pause, before the byte); into a chip's page buffer the
// data bytes go at once and the page write cycle follows the instruction
// (waited before the next one). A page whose bytes cost less as
// byte writes goes byte by byte; a page with nothing to write is skipped.
// Fallback: the read-back that follows the write compares each page written
// whole; a byte of such a page that did not take its value and that the
// read-back expects as written is written again on its own and read again.
class TFastPageFlashWriter final : public TFastByteFlashWriter {
public:
    using TFastByteFlashWriter::TFastByteFlashWriter;

    void ChipErase() override;
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress) override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress) override;
    // Without a verification after the write, the pages written whole are
    // read back all the same, and their lost bytes written again one by one.
    bool ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack) override;

    // Whether `bytes` bytes to write in one page cost less in a page write
    // than in byte writes, at the bus's bit phase and the measured line cost.
    bool PageWriteCheaper(std::int32_t bytes) const;
    // The bytes written again after a failed read-back, since the start.
    std::uint64_t FallbackBytes() const { return FFallbackBytes; }

    // As TDefaultFlashWriter's, for whole pages written and read back.
    static double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs,
                                        std::uint32_t byteWriteUs, std::int32_t pageSize);

private:
    // A page written whole: its address and data, until a read-back checks it.
    struct TWrittenPage {
        std::int32_t first;
        std::vector<std::uint8_t> data;
    };
    void WritePage(std::int32_t first, const std::vector<std::uint8_t>& data, const TProgressEvent& progress);
    void WriteBytes(std::int32_t first, const std::vector<std::uint8_t>& data, const TProgressEvent& progress);
    // Before the data byte whose last bit ends the pace: what is left of the
    // longest write cycle since the previous data byte, less the lead.
    void PaceDataByte();
    // The page write fills the chip's page buffer.
    bool Buffered() const;
    // Before any other instruction: the rest of the last data byte's cycle.
    void AwaitLastDataByte();

    std::optional<std::int64_t> FLastDataByte; // counter when the last data byte was in
    std::vector<TWrittenPage> FUnchecked;
    std::uint64_t FFallbackBytes = 0;
};

// One page of an image or a source: fills `page` with 0xFF, reads up to
// `length` bytes of the stream into its start (a stream that ends sooner
// reads as erased there) and returns how many of them are not 0xFF.
std::int32_t ReadPaddedPage(TMemoryStream& stream, std::span<std::uint8_t> page, std::size_t length);

// The strategy for a chip (nullptr: not recognised) on the bus's transport
// when fast mode is asked for or not; sets the transport's bit path and the
// bus's release wait to match.
std::unique_ptr<IFlashStrategy> PickFlashStrategy(TIspBus& bus, IClock& clock, const TChipDescriptor* chip,
                                                  bool fastRequested);

// Estimated microseconds of writing and verifying `bytes` bytes (none of
// them 0xFF) at a bit phase, when one line operation costs opCostUs, in
// either mode (fast: as on the page-mode chips); the fixed waits of a run
// (start-up, erase, settle) included.
double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs, bool fast);

} // namespace kavro
