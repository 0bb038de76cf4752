#pragma once
// Small text helpers the production files share: numbers decimal or 0x,
// fields split at a separator, hexadecimal with a fixed width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::production_text {

// A number decimal or with a 0x prefix, the whole text; nullopt otherwise.
std::optional<std::uint64_t> ParseNumber(std::string_view text);
std::vector<std::string_view> Split(std::string_view text, char separator);
// "0x1FF0" for (0x1FF0, 4).
std::string Hex(std::uint64_t value, int digits);

} // namespace kavro::production_text
