/*
 * Turns the text form of a serial number's format into a checked TSerialFormat, writes numbers
 * into an image by it, and refuses places where a number would do harm. The parser lets through
 * only 1 to 8 bytes, a step of at least 1 and a start that fits; the other functions rely on the
 * byte count and do not check it again. CheckSerialPlace has to see the image before PlaceSerial
 * fills it, or it would take the number's own bytes for the program's.
 */
#include "production/serial_format.h"

#include <algorithm>
#include <vector>

#include "core/exception.h"
#include "production/production_errors.h"
#include "production/production_text.h"

namespace kavro {

using production_text::Hex;
using production_text::ParseNumber;
using production_text::Split;

namespace {

// A serial number lies within the 64 KiB an image can address.
constexpr std::uint32_t kImageLimit = 0x10000;

// "adresy 0x1FF0 až 0x1FF3" for the bytes a serial number takes.
std::string SerialPlace(const TSerialFormat& format)
{
    return "Sériové číslo (adresy " + Hex(format.address, 4) + " až " +
           Hex(format.address + static_cast<std::uint32_t>(format.bytes) - 1, 4) + ")";
}

} // namespace

std::uint64_t TSerialFormat::Maximum() const
{
    // Eight bytes would need a shift by 64, which is undefined for a 64-bit value, so that width
    // gets all ones directly. Two bytes give (1 << 16) - 1 = 65535.
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

std::string TSerialFormat::Text() const
{
    // Step and byte order are written even when they are the defaults, so equal formats give equal
    // texts.
    return Hex(address, 4) + ":" + std::to_string(bytes) + ":" + std::to_string(start) + ":" + std::to_string(step) +
           (bigEndian ? ":be" : ":le");
}

TSerialFormat ParseSerialFormat(std::string_view text)
{
    const std::string shown(text);
    // Declared to return a format although it only throws, so that each check below can end in a
    // return.
    const auto fail = [&shown](const std::string& why) -> TSerialFormat {
        throw Exception("Neplatné sériové číslo " + shown + ": " + why);
    };
    std::vector<std::string_view> parts = Split(text, ':');
    TSerialFormat format;
    // The byte order comes off the end first, which leaves three or four numbers to count.
    // 0x1FF0:4:4096:le becomes three parts: little-endian, with the step defaulting to 1.
    if (!parts.empty() && (parts.back() == "be" || parts.back() == "le")) {
        format.bigEndian = parts.back() == "be";
        parts.pop_back();
    }
    if (parts.size() < 3 || parts.size() > 4)
        return fail("čekám ADRESA:BAJTY:START[:KROK][:be|le]");
    const auto address = ParseNumber(parts[0]);
    const auto bytes = ParseNumber(parts[1]);
    const auto start = ParseNumber(parts[2]);
    const auto step = parts.size() == 4 ? ParseNumber(parts[3]) : std::optional<std::uint64_t>(1);
    if (!address || !bytes || !start || !step)
        return fail("neplatné číslo");
    // Tested while still 64 bits wide: cut to an int, a huge count could pass for a valid one.
    if (*bytes < 1 || *bytes > 8)
        return fail("počet bajtů musí být 1 až 8");
    if (*address + *bytes > kImageLimit)
        return fail("adresa leží mimo 64 KiB");
    if (*step < 1)
        return fail("krok musí být aspoň 1");
    format.address = static_cast<std::uint32_t>(*address);
    format.bytes = static_cast<int>(*bytes);
    format.start = *start;
    format.step = *step;
    // Maximum reads format.bytes, so this check has to follow the assignments. With 1 byte a start
    // of 255 passes and 256 is refused.
    if (format.start > format.Maximum())
        return fail("start se nevejde do " + std::to_string(format.bytes) + " B");
    return format;
}

void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value)
{
    if (value > format.Maximum())
        throw Exception("Sériové číslo " + std::to_string(value) + " se nevejde do " + std::to_string(format.bytes) +
                        " B");
    const std::int64_t end = static_cast<std::int64_t>(format.address) + format.bytes;
    const std::int64_t oldSize = image.Size();
    if (oldSize < end) {
        image.SetSize(end);
        std::fill(image.Memory() + oldSize, image.Memory() + end, std::uint8_t{0xFF});
    }
    for (int k = 0; k < format.bytes; ++k) {
        // The value 0x1234 in 2 bytes shifts by 8, then 0 in big-endian order and is stored as 12
        // 34; little-endian shifts by 0, then 8 and stores 34 12.
        const int shift = 8 * (format.bigEndian ? format.bytes - 1 - k : k);
        image.Memory()[format.address + static_cast<std::uint32_t>(k)] = static_cast<std::uint8_t>(value >> shift);
    }
    image.SetPosition(0);
}

void CheckSerialPlace(const TSerialFormat& format, const TMemoryStream& image)
{
    // Bytes beyond the image's end belong to no program, so the scan stops there; an image that
    // ends before the address leaves nothing to scan.
    const std::int64_t end = std::min<std::int64_t>(image.Size(), std::int64_t{format.address} + format.bytes);
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t a = format.address; a < end; ++a) {
        if (image.Memory()[a] == 0xFF)
            continue;
        if (first < 0)
            first = a;
        last = a;
    }
    if (first >= 0)
        throw TProductionRefusal(SerialPlace(format) + " by přepsalo bajty programu na adresách " + Hex(first, 4) +
                                 " až " + Hex(last, 4));
}

void CheckSerialFits(const TSerialFormat& format, const std::string& chip, std::int32_t flashSize)
{
    // The sum is made in 64 bits and may equal the size: 4 bytes at 0x1FFC just fit a flash of
    // 8192 bytes, at 0x1FFD they do not.
    if (flashSize > 0 && std::int64_t{format.address} + format.bytes > flashSize)
        throw TProductionRefusal(SerialPlace(format) + " leží mimo paměť Flash procesoru " + chip + " o velikosti " +
                                 std::to_string(flashSize) + " B");
}

} // namespace kavro
