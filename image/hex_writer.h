#pragma once
// Intel HEX text of a flash image: data records (type 00, 16-bit addresses)
// and the end-of-file record, CR LF line ends, as the loader reads it back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro {

// Longest image a HEX text without extended address records can hold.
inline constexpr std::size_t kMaxHexImageSize = 0x10000;

// data[a] is the byte at address a. The bytes are written in records of at
// most recordBytes bytes that never cross a multiple of recordBytes; 0xFF
// bytes, the erased state, are left out: every record begins and ends with a
// byte other than 0xFF, and a record holds a run of 0xFF only where the run
// is shorter than a new record line would be. An image of 0xFF bytes alone
// (or none) gives the end-of-file record alone. Raises Exception when size
// is larger than kMaxHexImageSize or recordBytes is not 1 to 255.
std::string IntelHexFromImage(const std::uint8_t* data, std::size_t size, std::size_t recordBytes = 16);

} // namespace kavro
