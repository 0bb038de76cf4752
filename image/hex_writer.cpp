#include "image/hex_writer.h"

#include "core/exception.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;
// A run of 0xFF this long or longer is left out: writing it inside a record
// (two digits a byte) would take more than starting a new record, whose
// ":", count, address, type, checksum and CR LF are 13 characters.
constexpr std::size_t kSkippedRun = 7;

void AppendHexByte(std::string& text, unsigned value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[(value >> 4) & 0x0F];
    text += kDigits[value & 0x0F];
}

void AppendRecord(std::string& text, std::size_t address, const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = static_cast<unsigned>(count) + static_cast<unsigned>(address >> 8) +
                   static_cast<unsigned>(address & 0xFF);
    text += ':';
    AppendHexByte(text, static_cast<unsigned>(count));
    AppendHexByte(text, static_cast<unsigned>(address >> 8));
    AppendHexByte(text, static_cast<unsigned>(address & 0xFF));
    AppendHexByte(text, 0x00);
    for (std::size_t i = 0; i < count; ++i) {
        AppendHexByte(text, bytes[i]);
        sum += bytes[i];
    }
    AppendHexByte(text, (0x100 - (sum & 0xFF)) & 0xFF);
    text += "\r\n";
}

// Writes data[begin..end) (which begins and ends with a byte other than
// 0xFF) in records cut at multiples of recordBytes, each trimmed of the 0xFF
// bytes at its ends.
void AppendSegment(std::string& text, const std::uint8_t* data, std::size_t begin, std::size_t end,
                   std::size_t recordBytes)
{
    while (begin < end) {
        std::size_t stop = (begin / recordBytes + 1) * recordBytes;
        if (stop > end) {
            stop = end;
        }
        std::size_t last = stop;
        while (last > begin && data[last - 1] == kErased) {
            --last;
        }
        if (last > begin) {
            AppendRecord(text, begin, data + begin, last - begin);
        }
        begin = stop;
        while (begin < end && data[begin] == kErased) {
            ++begin;
        }
    }
}

} // namespace

std::string IntelHexFromImage(const std::uint8_t* data, std::size_t size, std::size_t recordBytes)
{
    if (size > kMaxHexImageSize) {
        throw Exception("Obraz je větší než 64 KiB");
    }
    if (recordBytes < 1 || recordBytes > 0xFF) {
        throw Exception("Neplatná délka záznamu: " + std::to_string(recordBytes));
    }
    std::string text;
    std::size_t a = 0;
    while (a < size) {
        while (a < size && data[a] == kErased) {
            ++a;
        }
        if (a == size) {
            break;
        }
        // A segment: from a byte other than 0xFF through the last such byte
        // before the next long run of 0xFF (or the end).
        const std::size_t begin = a;
        std::size_t end = a;
        while (a < size) {
            if (data[a] != kErased) {
                end = ++a;
                continue;
            }
            std::size_t run = a;
            while (run < size && data[run] == kErased) {
                ++run;
            }
            if (run == size || run - a >= kSkippedRun) {
                a = run;
                break;
            }
            a = run;
        }
        AppendSegment(text, data, begin, end, recordBytes);
    }
    text += ":00000001FF\r\n";
    return text;
}

} // namespace kavro
