#pragma once
// TDataEeprom: a chip's data EEPROM on the ISP bus, one byte at a time (the
// EEPROM page instructions are uncertain and not used). Needs programming
// mode.

#include <cstdint>

namespace kavro {

class IClock;
class TIspBus;

class TDataEeprom {
public:
    TDataEeprom(TIspBus& bus, IClock& clock, std::int32_t size) : FBus(bus), FClock(clock), FSize(size) {}

    std::int32_t Size() const { return FSize; }
    std::uint8_t ReadByte(std::uint16_t address);
    // Writes one byte and polls it until the write cycle is over (at most
    // 5 ms); the caller verifies. Raises Exception for an address beyond
    // the EEPROM.
    void WriteByte(std::uint16_t address, std::uint8_t value);

private:
    TIspBus& FBus;
    IClock& FClock;
    std::int32_t FSize;
};

} // namespace kavro
