#pragma once
// Device openers: what a device path opens. Each entry claims the paths that
// begin with its prefix and opens the rest of the path (the prefix taken off);
// the first entry whose prefix matches wins, and an entry with an empty
// prefix takes every path. The OS backends form the last entry of every
// table; the simulated kit ("sim:") is added by the programming session, so
// the link never depends on the simulator.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/serial_lines.h"

namespace kavro {

class IClock;

// Opens a path (its prefix already taken off); nullptr when it cannot, or
// TPortOpenError (link/port_error.h) when it knows why.
using TOpenLines = std::unique_ptr<ISerialLines> (*)(const std::string& path, IClock& clock);

struct TDeviceOpener {
    std::string_view prefix;
    TOpenLines open;
};

using TDeviceOpeners = std::span<const TDeviceOpener>;

// The OS serial backend alone, and its opener for other tables.
TDeviceOpeners OsDeviceOpeners();
std::unique_ptr<ISerialLines> OpenOsDevice(const std::string& path, IClock& clock);

// Opens path with the first matching opener; nullptr when none matches or
// the opener fails without a reason.
std::unique_ptr<ISerialLines> OpenSerialLines(TDeviceOpeners openers, const std::string& path, IClock& clock);

} // namespace kavro
