/*
 * Builds a byte image from text records and holds the parsing and formatting steps around it. A
 * loader constructs TRecordImage, which resets the stream and the marks, calls Put for each data
 * byte, then Finish once. The stream and a caller's vector are held by reference and must outlive
 * the object. The text helpers move the stream only past what they accept.
 */
#include "image/record_text.h"

#include <cstring>

#include "image/image_loader.h"

namespace kavro {

TRecordImage::TRecordImage(TMemoryStream& image, std::vector<bool>* defined)
    : FImage(image), FDefined(defined != nullptr ? *defined : FLocal)
{
    FImage.SetSize(kHexImageSize);
    std::memset(FImage.Memory(), 0xFF, static_cast<std::size_t>(kHexImageSize));
    FImage.SetPosition(0);
    FDefined.assign(static_cast<std::size_t>(kHexImageSize), false);
}

bool TRecordImage::Put(unsigned address, std::uint8_t value)
{
    std::uint8_t& cell = FImage.Memory()[address];
    // The mark, not the cell, tells whether a record was here: 0xFF stored and then 0x12
    // conflicts, while 0x12 twice does not.
    const bool conflict = FDefined[address] && cell != value;
    FDefined[address] = true;
    cell = value;
    return conflict;
}

void TRecordImage::Finish()
{
    const std::uint8_t* flash = FImage.Memory();
    std::int64_t last = kHexImageSize - 1;
    while (last >= 0 && flash[last] == 0xFF) {
        --last;
    }
    if (last >= 0) {
        FImage.SetSize(last + 1);
    }
}

std::string ConflictReason(unsigned address)
{
    return "adresa " + HexWord(address) + " už má jinou hodnotu";
}

bool SkipLineEnd(TMemoryStream& text)
{
    const std::uint8_t* bytes = text.Memory();
    std::int64_t position = text.Position();
    const std::int64_t start = position;
    if (position < text.Size() && bytes[position] == '\r') {
        ++position;
    }
    if (position < text.Size() && bytes[position] == '\n') {
        ++position;
    }
    text.SetPosition(position);
    return position > start || position >= text.Size();
}

std::optional<std::uint8_t> ReadStrictHexByte(TMemoryStream& text)
{
    const std::int64_t position = text.Position();
    if (position < 0 || position + 2 > text.Size()) {
        return std::nullopt;
    }
    const std::uint8_t* bytes = text.Memory() + position;
    const int high = kHexDigitValue[bytes[0]];
    const int low = kHexDigitValue[bytes[1]];
    // A non-digit is -1, whose sign bit survives the OR. '3' and 'A' give 3 << 4 | 10 = 0x3A.
    if ((high | low) < 0) {
        return std::nullopt;
    }
    text.SetPosition(position + 2);
    return static_cast<std::uint8_t>(high << 4 | low);
}

std::string HexPair(std::uint8_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string HexWord(unsigned value)
{
    // Only the low 16 bits are spelled.
    return HexPair(static_cast<std::uint8_t>(value >> 8)) + HexPair(static_cast<std::uint8_t>(value));
}

} // namespace kavro
