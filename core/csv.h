#pragma once
// One field of a CSV line: as it is, or in double quotes (quotes doubled)
// when it holds a comma, a quote or a line break.

#include <string>

namespace kavro {

inline std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace kavro
