#pragma once
// Whether a text holds a part: the tests' shorthand.

#include <string>

namespace kavro::testing_support {

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace kavro::testing_support
