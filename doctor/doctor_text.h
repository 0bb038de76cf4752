#pragma once
// How the doctor's report writes its numbers: decimals with a comma, and
// the signature and the enable answer in hexadecimal.

#include <cstdint>
#include <string>

namespace kavro::doctor {

std::string Decimal(double value, int digits);
std::string Hex24(std::uint32_t value);
std::string Hex8(std::uint8_t value);

} // namespace kavro::doctor
