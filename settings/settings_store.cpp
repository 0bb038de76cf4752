/*
 * Reads settings text as integers and booleans, and keeps the in-memory store. A typed read goes
 * through the backend's virtual ReadString, parses the whole text and falls back to the caller's
 * default when there is no text or it does not parse. Booleans travel the same path as integers.
 * The parser picks hexadecimal or decimal from the prefix alone, and one stray character refuses
 * the text.
 */
#include "settings/settings_store.h"

#include "core/exception.h"

namespace kavro {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsHexMarker(char c)
{
    return c == 'x' || c == 'X';
}

// Hexadecimal digits from position to the end; the value must fit in 32 bits
// and is taken as the two's-complement signed number.
std::optional<std::int32_t> ParseHexDigits(const std::string& text, std::size_t position)
{
    if (position >= text.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        // Tested before the shift: above 0x0FFFFFFF the top four bits are in use and another digit
        // would push them out. Leading zeros cost nothing, so "$00000000FF" still gives 255.
        if (digit < 0 || value > 0x0FFFFFFFu) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

// An optional sign and decimal digits from position to the end, within the
// signed 32-bit range.
std::optional<std::int32_t> ParseDecimal(const std::string& text, std::size_t position)
{
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position >= text.size()) {
        return std::nullopt;
    }
    // One more than the largest positive result, so that the digits of "-2147483648" pass the
    // loop; the same digits without a minus are refused after it.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit also keeps the 64-bit magnitude from overflowing, however long
        // the text is.
        if (magnitude > kLimit) {
            return std::nullopt;
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-magnitude);
    }
    if (magnitude == kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

} // namespace

std::optional<std::int32_t> ParseSettingsInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    // A sign is not looked for here, so "-$10" goes to ParseDecimal and fails there at the '$'.
    if (i < text.size() && (text[i] == '$' || IsHexMarker(text[i]))) {
        return ParseHexDigits(text, i + 1);
    }
    if (i + 1 < text.size() && text[i] == '0' && IsHexMarker(text[i + 1])) {
        return ParseHexDigits(text, i + 2);
    }
    return ParseDecimal(text, i);
}

std::int32_t TSettingsStore::ReadInteger(const std::string& section, const std::string& name,
                                         std::int32_t defaultValue)
{
    const std::optional<std::string> text = ReadString(section, name);
    if (!text) {
        return defaultValue;
    }
    // The default covers missing and unreadable text only; an exception from ReadString for a
    // non-text value passes through to the caller.
    return ParseSettingsInteger(*text).value_or(defaultValue);
}

bool TSettingsStore::ReadBool(const std::string& section, const std::string& name,
                              bool defaultValue)
{
    return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

bool TSettingsStore::WriteStringChecked(const std::string& section, const std::string& name,
                                        const std::string& value)
{
    WriteString(section, name, value);
    return ReadString(section, name) == value;
}

void TSettingsStore::WriteBool(const std::string& section, const std::string& name, bool value)
{
    WriteString(section, name, value ? "1" : "0");
}

std::optional<std::string> TMemorySettings::ReadString(const std::string& section,
                                                       const std::string& name)
{
    const auto found = FValues.find({section, name});
    // Emptiness is tested before the type, so an empty value marked as non-text reads as missing
    // and does not raise.
    if (found == FValues.end() || found->second.text.empty()) {
        return std::nullopt;
    }
    if (!found->second.isText) {
        throw Exception("Invalid data type for '" + name + "'");
    }
    return found->second.text;
}

void TMemorySettings::WriteString(const std::string& section, const std::string& name,
                                  const std::string& value)
{
    FValues[{section, name}] = TValue{value, true};
}

void TMemorySettings::SetNonText(const std::string& section, const std::string& name)
{
    FValues[{section, name}].isText = false;
}

} // namespace kavro
