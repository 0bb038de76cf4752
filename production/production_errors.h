#pragma once
// What stops the production line before or during its run.

#include "core/exception.h"

namespace kavro {

// A production file (the state, the log) that cannot be read, written or
// locked: the line does not start, or it stops. kavro-cli exits 3.
class TProductionFileError : public Exception {
public:
    using Exception::Exception;
};

// A --serial, --log or image that do not go together (a number that would
// overwrite the program or lie beyond a chip, a state left with another
// --serial, a log that is the image): refused before the first chip.
// kavro-cli exits 2.
class TProductionRefusal : public Exception {
public:
    using Exception::Exception;
};

} // namespace kavro
