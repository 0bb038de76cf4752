/*
 * Formats numbers for the report through string streams, padding hexadecimal with zeros to a fixed
 * width, so 0x1E51 comes out as 0x001E51.
 */
#include "doctor/doctor_text.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace kavro::doctor {

std::string Decimal(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    std::string result = text.str();
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string Hex24(std::uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::uppercase << std::hex << std::setw(6) << std::setfill('0') << value;
    return text.str();
}

std::string Hex8(std::uint8_t value)
{
    std::ostringstream text;
    // Without the cast the stream would write the byte as a character, not as a number.
    text << "0x" << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(value);
    return text.str();
}

} // namespace kavro::doctor
