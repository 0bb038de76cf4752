#pragma once
// The chip operations beyond the window's buttons, free of any toolkit:
// compare only, blank check, lock bits and the data EEPROM. Each enters
// programming mode itself and leaves the processor released.

#include <cstdint>
#include <optional>
#include <vector>

#include "session/programming_session.h"

namespace kavro {

// Compares the image's bytes that are not 0xFF with the chip (the bytes a
// write programs and its verification reads); nothing is erased or written.
TRunResult VerifyImage(TLORMAKITInterface& kit, TMemoryStream& image, ISessionObserver& observer);

// The first address below count whose byte is not 0xFF; nothing when the
// flash is blank. Raises Exception when the lock bits forbid reading (a
// locked chip reads as 0xFF and would pass for blank).
std::optional<std::int32_t> FirstProgrammedAddress(TLORMAKITInterface& kit, std::int32_t count,
                                                   ISessionObserver& observer);

// Sets lock mode 2..4 and checks it (raises Exception when the chip does
// not report it).
void LockChip(TLORMAKITInterface& kit, int mode);
// The lock mode the chip reports.
int ChipLockMode(TLORMAKITInterface& kit);

// The whole data EEPROM into destination; raises Exception on a chip
// without one.
void ReadEeprom(TLORMAKITInterface& kit, TMemoryStream& destination, ISessionObserver& observer);
// Writes every byte of data (at most the EEPROM's size) from address 0, then
// reads them all back and compares; 0xFF is written like any other byte.
// With defined (one flag a byte of data), only the bytes it flags are written
// and compared: the others keep what the EEPROM holds.
TRunResult WriteEeprom(TLORMAKITInterface& kit, TMemoryStream& data, ISessionObserver& observer,
                       const std::vector<bool>* defined = nullptr);

} // namespace kavro
