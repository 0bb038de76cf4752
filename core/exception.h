#pragma once
// The one error object of KAVRO: it carries an operator-facing message and
// nothing else. The system's own messages are Czech (UTF-8); platform file
// and registry errors keep their English texts.

#include <exception>
#include <string>
#include <utility>

namespace kavro {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

} // namespace kavro
