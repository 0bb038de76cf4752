#pragma once
// How an error message is shown to the operator: a full stop is added when
// the text's last character sorts after "." (so "... nelze otevřít" becomes
// "... nelze otevřít." while a text ending in "." or "!" stays as it is).

#include <string>

namespace kavro {

inline std::string WithFullStop(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

} // namespace kavro
