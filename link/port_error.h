#pragma once
// Why a port could not be opened or a line operation failed, in the few
// kinds a user can act on. Each OS backend translates its own error codes
// (TranslatePortError in serial_posix.cpp / serial_win.cpp); the texts are
// the same on every OS.

#include <span>
#include <string>
#include <utility>

#include "core/exception.h"

namespace kavro {

enum class TPortError : unsigned char {
    Missing,   // no such port on this system
    Denied,    // the user may not open it
    Busy,      // another program holds it
    Vanished,  // the device went away while in use
    NotSerial, // not a serial port, or one without the operation
    Other,     // anything else: the OS code is shown
};

enum class TPortStep : unsigned char { Open, LineOperation };

struct TPortFailure {
    TPortError kind = TPortError::Other;
    TPortStep step = TPortStep::Open;
    int osError = 0;
    // Denied, where the OS tells: the group that owns the device and that
    // the user is not in.
    std::string group;
};

// One row of a backend's table: what an OS error code means when an open
// or a line operation meets it.
struct TOsErrorKinds {
    int error;
    TPortError open;
    TPortError lineOperation;
};

// The failure for a code by a backend's table (Other when it has no row).
TPortFailure FailureFromTable(std::span<const TOsErrorKinds> table, int osError, TPortStep step);

// The backend's translation of an OS error code (errno, GetLastError()) met
// at `step` on the device at `path`.
TPortFailure TranslatePortError(int osError, TPortStep step, const std::string& path);

// The user's text for a failure, to follow a colon ("port používá jiný
// program").
std::string PortFailureText(const TPortFailure& failure);

// Raised by a device opener that knows why it could not open a device; the
// port turns it into its open message with the reason.
class TPortOpenError final : public Exception {
public:
    explicit TPortOpenError(TPortFailure failure)
        : Exception(PortFailureText(failure)), FFailure(std::move(failure)) {}
    // A reason that is no OS error (a simulated kit's text that asks for a
    // chip or an option there is not): the text to follow the colon.
    explicit TPortOpenError(std::string reason) : Exception(std::move(reason)) {}
    const TPortFailure& Failure() const noexcept { return FFailure; }

private:
    TPortFailure FFailure;
};

} // namespace kavro
