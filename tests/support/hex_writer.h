/*
 * Splits a byte list into Intel HEX data records and returns them as one string. Blocks at
 * separate addresses are joined by concatenating results, with endRecord false for all but the
 * last.
 */
#pragma once
// Intel HEX text for test files: data records of up to 16 bytes at a start
// address, then the end-of-file record, each line ended by lineEnd.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kavro::testing_support {

inline std::string IntelHexText(std::uint16_t address, const std::vector<std::uint8_t>& data,
                                const char* lineEnd = "\r\n", bool endRecord = true)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const auto hex = [&](unsigned byte) {
        text += kDigits[(byte >> 4) & 0xF];
        text += kDigits[byte & 0xF];
    };
    const auto record = [&](unsigned at, unsigned type, const std::uint8_t* bytes, std::size_t count) {
        text += ':';
        unsigned sum = static_cast<unsigned>(count) + ((at >> 8) & 0xFF) + (at & 0xFF) + type;
        hex(static_cast<unsigned>(count));
        hex(at >> 8);
        hex(at);
        hex(type);
        for (std::size_t i = 0; i < count; ++i) {
            hex(bytes[i]);
            sum += bytes[i];
        }
        // Two's complement of the sum, so that all bytes of a record add up to 0 modulo 256: 12 34
        // 56 at 0 sums to 0x9F and gets 61. A sum of 0 gives 0x100, which hex() cuts to 00.
        hex(0x100 - (sum & 0xFF));
        text += lineEnd;
    };
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - offset);
        // Addresses past 0xFFFF wrap to 0, as no extended address record is written.
        record(static_cast<unsigned>((address + offset) & 0xFFFF), 0x00, data.data() + offset, count);
    }
    if (endRecord)
        record(0, 0x01, nullptr, 0);
    return text;
}

} // namespace kavro::testing_support
