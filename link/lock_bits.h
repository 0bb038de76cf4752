#pragma once
// TLockBits: a chip's lock bits on the ISP bus, in lock modes 1 (nothing
// locked) to 4, as the chip's lock scheme (link/chip_table.h) takes and
// reports them. Needs programming mode.

#include <cstdint>
#include <string>
#include <utility>

#include "link/chip_table.h"

namespace kavro {

class TIspBus;

// What a lock write could tell: the chip reported the lock mode back, or the
// chip has no serial lock read, so the instructions were sent and nothing,
// not even that a chip was there, could be checked.
enum class TLockWriteResult : std::uint8_t { Checked, Unchecked };

class TLockBits {
public:
    // processorName is for the messages.
    TLockBits(TIspBus& bus, const TLockScheme& scheme, std::string processorName)
        : FBus(bus), FScheme(scheme), FProcessorName(std::move(processorName)) {}

    // The lock mode the chip reports (0x24).
    int ReadMode();
    // Programs the modes from 2 up to mode one after another, each followed
    // by the write cycle, then reads the lock bits back and raises Exception
    // when the chip does not report at least mode. enableAnswer is the last
    // Programming Enable's fourth answer, which must have been 0x69. A chip
    // without a lock read (TLockRead::NotReadable) gets its bits and the
    // write cycle only: Unchecked.
    TLockWriteResult WriteMode(int mode, std::uint8_t enableAnswer);

private:
    void Program(std::uint8_t field); // as the lock write carries it

    TIspBus& FBus;
    const TLockScheme& FScheme;
    std::string FProcessorName;
};

// The fuses of a chip whose row has them (0x21, low nibble; chip nullptr:
// not recognised). They are never written. Raises Exception for a chip
// without them; needs programming mode.
std::uint8_t ReadFuses(TIspBus& bus, const TChipDescriptor* chip, const std::string& processorName);

} // namespace kavro
