#pragma once
// The kit's configuration, resolved once for every front end: which device
// to open (the port number "Port" with its "PORTS" mapping, or a path given
// instead), the bit phase "Prodleva", the read wait "ProdlevaCteni" and the fast-mode request "Rychle",
// from the settings with the command line's overrides. The kit interface
// itself takes an opened port and these numbers and reads no settings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/device_openers.h"
#include "session/device_table.h"

namespace kavro {

class IClock;
class IIspTiming;
class TInterruptFlag;
class TLORMAKITInterface;
class TSPort;
class TSettingsStore;

// What kavro-cli may put in place of the settings. Nothing is written back.
struct TKitOptions {
    std::optional<std::int32_t> port;    // instead of "Port"
    std::optional<std::string> device;   // a path instead of COM<port>
    std::optional<std::int32_t> delay;   // instead of "Prodleva"
    std::optional<std::int32_t> readDelay; // instead of "ProdlevaCteni"
    std::optional<bool> fast;            // instead of "Rychle"
    std::optional<std::string> chip;     // instead of "Procesor": the chip named
    bool holdReset = false;              // the processor stays in reset when the kit closes
    // What a device path may open; in fast mode the programs' own table
    // becomes FastDeviceOpeners() (the FTDI adapter behind a tty or COM port
    // in bit-bang mode), any other table stays as it is.
    TDeviceOpeners openers = DeviceOpeners();
    // Checked from the start-up on; nullptr: never.
    const TInterruptFlag* interrupt = nullptr;
};

struct TKitConfig {
    std::string deviceName; // "COM<n>", or the path given instead
    std::string path;       // what is opened; empty when COM<n> names no device
    bool fromPortNumber = true; // COM<n> (false: a path given instead)
    std::int32_t delay = 0;     // as stored or given, not yet checked
    // Whether the delay was set (stored or given); when not, a transport
    // with a bit phase of its own (the FTDI bit-bang path) uses that.
    bool delaySet = false;
    std::int32_t readDelay = 0; // the same for the read wait
    bool fast = false;
    std::string chip; // the chip named; empty: found by its signature
};

TKitConfig ResolveKitConfig(TSettingsStore& settings, const TKitOptions& options);

// The bit phase a kit on `transport` runs at: the delay as configured, or
// the transport's own when none was set.
std::uint32_t EffectiveDelay(const TKitConfig& config, const IIspTiming& transport);

// Opens the configured device; raises Exception("Sériový port <name> nelze
// otevřít") when it cannot.
std::unique_ptr<TSPort> OpenKitPort(const TKitConfig& config, IClock& clock, TDeviceOpeners openers);

// Resolves the configuration, checks the delay, opens the device (every
// kind of path the programs know, the simulated kit included, unless the
// options name other openers) and starts the kit: the chip identified and
// released. Raises the settings' or the port's Exception, or TInterrupted.
std::unique_ptr<TLORMAKITInterface> OpenKit(TSettingsStore& settings, IClock& clock, const TKitOptions& options = {});

} // namespace kavro
