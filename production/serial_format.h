#pragma once
// A serial number's place and form in the image, and its placing there.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/memory_stream.h"

namespace kavro {

// Where and how a serial number goes into the image.
struct TSerialFormat {
    std::uint32_t address = 0;
    int bytes = 0; // 1..8
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    bool bigEndian = true;

    // The largest number that fits in bytes.
    std::uint64_t Maximum() const;
    // "0x1FF0:4:4096:3:le": every field, as the state file records it.
    std::string Text() const;
    bool operator==(const TSerialFormat&) const = default;
};

// Parses "ADDR:BYTES:START[:STEP][:be|le]" (numbers decimal or with a 0x
// prefix; big-endian by default). Raises Exception with the reason.
TSerialFormat ParseSerialFormat(std::string_view text);

// Writes value into image at the format's address (the image grows with
// 0xFF bytes when it is shorter). Raises Exception for a value that does not
// fit the format's bytes: no number is ever written cut short.
void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value);

// Refuses (TProductionRefusal) a serial number whose bytes would overwrite
// bytes of the program (any byte there other than 0xFF), or that lies beyond
// the flash of a chip of flashSize bytes (chip names it; flashSize 0: not
// known, nothing to check).
void CheckSerialPlace(const TSerialFormat& format, const TMemoryStream& image);
void CheckSerialFits(const TSerialFormat& format, const std::string& chip, std::int32_t flashSize);

} // namespace kavro
