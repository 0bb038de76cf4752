#pragma once
// Flash programming strategies: how a chip is brought into programming mode,
// erased, written and read back. One is picked when the chip is identified
// (PickFlashStrategy); a new way of writing (page writes, say) is a new
// class here and a line in the pick.
//
//   TDefaultFlashWriter   the default mode's exact sequence: fixed settle
//                         waits, a 5 ms wait after each written byte, byte
//                         reads for the read-back
//   TFastByteFlashWriter  fast mode (page-mode chips): the lean bit path, a
//                         programming enable that waits for the chip's
//                         answer, data polling after each byte and page
//                         reads for the read-back
//
// Results, progress indices and streams are the same in every strategy.

#include <cstdint>
#include <functional>
#include <memory>

#include "link/serial_transport.h"

namespace kavro {

class IClock;
class TIspBus;
class TMemoryStream;
struct TChipDescriptor;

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

    TIspBus& FBus;
};

class TFastByteFlashWriter final : public TDefaultFlashWriter {
public:
    TFastByteFlashWriter(TIspBus& bus, TSerialTransport& transport, const TChipDescriptor& chip);

    std::uint8_t ProgrammingEnable() override;
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress) override;
    bool Fast() const override { return true; }

    static double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs,
                                        std::uint32_t byteWriteUs, std::int32_t pageSize);

protected:
    void AwaitWritten(std::uint16_t address, std::uint8_t value) override;

private:
    void ReadBackPages(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                       const TProgressEvent& progress);
    void WaitCounts(std::int64_t counts);

    TSerialTransport& FTransport;
    IClock& FClock;
    const TChipDescriptor& FChip;
    TLineCounts FLineCost;
};

// The strategy for a chip (nullptr: not recognised) when fast mode is asked
// for or not; sets the transport's bit path and the bus's release wait to
// match.
std::unique_ptr<IFlashStrategy> PickFlashStrategy(TIspBus& bus, TSerialTransport& transport,
                                                  const TChipDescriptor* chip, bool fastRequested);

// Estimated microseconds of writing and verifying `bytes` bytes (none of
// them 0xFF) at a bit phase, when one line operation costs opCostUs, in
// either mode (fast: as on the page-mode chips); the fixed waits of a run
// (start-up, erase, settle) included.
double EstimateWriteVerifyUs(std::int32_t bytes, std::uint32_t delayUs, double opCostUs, bool fast);

} // namespace kavro
