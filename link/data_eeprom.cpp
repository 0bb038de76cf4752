#include "link/data_eeprom.h"

#include <string>

#include "core/clock.h"
#include "core/exception.h"
#include "link/isp_bus.h"

namespace kavro {

namespace {

// The cap on one EEPROM byte's write cycle; the cycle itself is about 4 ms
// (uncertain).
constexpr std::int64_t kEepromPollUs = 5000;

} // namespace

std::uint8_t TDataEeprom::ReadByte(std::uint16_t address)
{
    return FBus.Send(FBus.Encoding().readEeprom(address));
}

// Data polling as for the flash: while the byte is being programmed a read
// of it answers with its MSB complemented. After the cap the write goes on
// and the verification judges it.
void TDataEeprom::WriteByte(std::uint16_t address, std::uint8_t value)
{
    if (address >= FSize)
        throw Exception("Adresa " + std::to_string(address) + " je mimo paměť EEPROM");
    FBus.Send(FBus.Encoding().writeEeprom(address, value));
    const std::int64_t start = FClock.Counter();
    const std::int64_t limit = kEepromPollUs * FClock.Frequency() / 1'000'000;
    do {
        if (((ReadByte(address) ^ value) & 0x80) == 0)
            break;
    } while (FClock.Counter() - start <= limit);
}

} // namespace kavro
