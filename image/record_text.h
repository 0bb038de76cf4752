#pragma once
// What the Intel HEX and the S-record parsers share: the 64 KiB area they
// fill, the byte two records give different values, the line ends and the
// hexadecimal spelling of the reasons they give.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/memory_stream.h"

namespace kavro {

// The area a text image is built in: kHexImageSize bytes of 0xFF, each
// marked once a record gives it a value.
class TRecordImage {
public:
    // Sets image to the empty area at position 0; defined, when given,
    // receives the marks (otherwise they are kept here).
    TRecordImage(TMemoryStream& image, std::vector<bool>* defined);

    // Stores one byte. True when a record gave the address another value
    // before: the second record is the defective one.
    bool Put(unsigned address, std::uint8_t value);
    // Cuts the image after its last byte other than 0xFF (all 0xFF: whole).
    void Finish();

private:
    TMemoryStream& FImage;
    std::vector<bool> FLocal;
    std::vector<bool>& FDefined;
};

// The reason for a byte two records give different values.
std::string ConflictReason(unsigned address);

// After a record's checksum: an optional CR, then an optional LF. False when
// something else follows the checksum on its line (the text's end is fine).
bool SkipLineEnd(TMemoryStream& text);

// Value of each character as a hexadecimal digit, -1 for the others.
constexpr std::array<std::int8_t, 256> MakeHexDigitTable()
{
    std::array<std::int8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = -1;
        if (c >= '0' && c <= '9') {
            table[c] = static_cast<std::int8_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            table[c] = static_cast<std::int8_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            table[c] = static_cast<std::int8_t>(c - 'a' + 10);
        }
    }
    return table;
}
inline constexpr std::array<std::int8_t, 256> kHexDigitValue = MakeHexDigitTable();

inline int HexDigitValue(char c)
{
    return kHexDigitValue[static_cast<unsigned char>(c)];
}
// Two hexadecimal digits at the stream's position, consumed; nothing (and
// nothing consumed) when either is missing or no digit.
std::optional<std::uint8_t> ReadStrictHexByte(TMemoryStream& text);

std::string HexPair(std::uint8_t value);
std::string HexWord(unsigned value);

} // namespace kavro
