#pragma once
// Program image loader: raw BIN files and Intel HEX (data records of type 00
// with 16-bit addresses and the end-of-file record).

#include <cstdint>
#include <string>

#include "core/memory_stream.h"

namespace kavro {

// Largest raw file accepted: the frames carry 16-bit addresses.
inline constexpr std::int64_t kMaxRawImageSize = 0x10000;
// The area a HEX image is built in (addresses 0x0000-0xFFFF).
inline constexpr std::int64_t kHexImageSize = 0x10000;

// Picks the parser by the extension alone: ".BIN" in any case loads raw
// (refusing a file longer than kMaxRawImageSize with "Soubor je větší než
// 64 KiB", the image untouched), anything else goes to LoadIntelHex.
// A file that cannot be opened raises "Cannot open file " + path, the image
// untouched.
void LoadImageFile(const std::string& path, TMemoryStream& image);

// Reads the file whole and parses it with LoadIntelHexText.
void LoadIntelHex(const std::string& path, TMemoryStream& image);
// Parses HEX text already in memory, from its start. The image is set to
// kHexImageSize bytes of 0xFF at position 0, filled from the data records and
// cut after its last byte other than 0xFF (all 0xFF: it stays whole). Every
// defect raises "Soubor obsahuje nekorektní data"; the image then keeps the
// data stored before the defect was found.
void LoadIntelHexText(TMemoryStream& text, TMemoryStream& image);

// One byte from the next two characters of the stream (both consumed);
// leading white space, a sign and a "0x" prefix are allowed, parsing stops at
// the first character that is not a hexadecimal digit. No digit at all raises
// "Soubor obsahuje nekorektní data".
std::uint8_t ReadHexByte(TMemoryStream& stream);
// Two ReadHexByte results, the first as the low byte.
std::uint16_t ReadHexWord(TMemoryStream& stream);

// The extension as LoadImageFile takes it: from the last '.' after the last
// '\\' or ':', through the end; empty when there is none. A '/' does not end
// it, so "a.b/c" has the extension ".b/c".
std::string ImageFileExtension(const std::string& path);

} // namespace kavro
