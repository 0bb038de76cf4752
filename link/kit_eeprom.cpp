// The AT89S8253's data EEPROM, one byte at a time.
#include <array>
#include <string>

#include "core/clock.h"
#include "core/exception.h"
#include "link/kit_interface.h"

namespace kavro {

namespace {

constexpr std::uint8_t kReadEeprom = 0xA0;
constexpr std::uint8_t kWriteEeprom = 0xC0;
// The cap on one EEPROM byte's write cycle; the cycle itself is about 4 ms
// (uncertain). The EEPROM page instructions (0xB0/0xD0) are uncertain too
// and not used: one byte at a time only.
constexpr std::uint32_t kEepromPollUs = 5000;

struct TEepromInfo {
    const char* chip;
    std::int32_t size;
};

constexpr std::array<TEepromInfo, 1> kEeproms{{
    {"AT89S8253", 2 * 1024},
}};

} // namespace

std::int32_t TLORMAKITInterface::EepromSize() const
{
    for (const TEepromInfo& info : kEeproms)
        if (FProcessorName == info.chip)
            return info.size;
    return 0;
}

std::uint8_t TLORMAKITInterface::ReadEepromByte(std::uint16_t address)
{
    FTx[0] = kReadEeprom;
    FTx[1] = static_cast<std::uint8_t>(address >> 8);
    FTx[2] = static_cast<std::uint8_t>(address);
    FTx[3] = 0x00;
    SendInstruction(4);
    return FRx[3];
}

// Data polling as for the flash: while the byte is being programmed a read
// of it answers with its MSB complemented. After the cap the write goes on
// and the verification judges it.
void TLORMAKITInterface::WriteEepromByte(std::uint16_t address, std::uint8_t value)
{
    if (address >= EepromSize())
        throw Exception("Adresa " + std::to_string(address) + " je mimo paměť EEPROM");
    FTx[0] = kWriteEeprom;
    FTx[1] = static_cast<std::uint8_t>(address >> 8);
    FTx[2] = static_cast<std::uint8_t>(address);
    FTx[3] = value;
    SendInstruction(4);
    const std::int64_t start = FClock.Counter();
    const std::int64_t limit = static_cast<std::int64_t>(kEepromPollUs) * FClock.Frequency() / 1'000'000;
    do {
        if (((ReadEepromByte(address) ^ value) & 0x80) == 0)
            break;
    } while (FClock.Counter() - start <= limit);
}

} // namespace kavro
