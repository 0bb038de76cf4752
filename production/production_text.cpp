/*
 * Reads and writes the short text pieces of the production files: whole-text unsigned numbers,
 * fields between separators and padded hexadecimal. Split returns views into the caller's text,
 * which must outlive them.
 */
#include "production/production_text.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace kavro::production_text {

std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check refuses leftovers: "12a" stops at the a and gives nullopt, as do an empty
    // text, a sign and a number past 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace kavro::production_text
