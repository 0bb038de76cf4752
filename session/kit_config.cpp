/*
 * Works out which device, delays and chip a kit is to use and starts the kit with them. Stored
 * settings, overridden by the options, are gathered in a TKitConfig. OpenKit refuses bad delays
 * and unknown chip names before it opens the port, and settles the bit phase only afterwards, as
 * the opened transport may bring its own. The port then moves into the kit, which the caller owns.
 */
#include "session/kit_config.h"

#include "core/exception.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "settings/settings_keys.h"

namespace kavro {

TKitConfig ResolveKitConfig(TSettingsStore& settings, const TKitOptions& options)
{
    const TKitSettings stored = ReadKitSettings(settings);
    TKitConfig config;
    config.delay = options.delay.value_or(stored.delay);
    // Kept apart from the value: a delay given as an option counts as set even when it equals the
    // stored one, and then overrides the transport's own phase.
    config.delaySet = options.delay.has_value() || stored.delaySet;
    config.readDelay = options.readDelay.value_or(stored.readDelay);
    config.fast = options.fast.value_or(stored.fast);
    config.chip = options.chip.value_or(stored.chip);
    // A path given as an option wins over a port number, and the "PORTS" mapping is not consulted
    // for it.
    if (options.device) {
        config.deviceName = *options.device;
        config.path = *options.device;
        config.fromPortNumber = false;
        return config;
    }
    const std::int32_t port = options.port.value_or(stored.port);
    config.deviceName = ComDeviceName(port);
    // A value named after the device in section "PORTS" gives its path
    // (/dev/ttyUSB0, sim:AT89S52, ...); it is set outside the program.
    if (const auto configured = ReadPortPath(settings, config.deviceName))
        config.path = *configured;
    else
        config.path = DefaultDevicePath(port);
    return config;
}

std::uint32_t EffectiveDelay(const TKitConfig& config, const IIspTiming& transport)
{
    // A transport with no phase of its own falls through to the configured delay, set or not.
    if (!config.delaySet)
        if (const auto own = transport.UnsetBitPhaseUs())
            return *own;
    return CheckedDelay(config.delay);
}

std::unique_ptr<TSPort> OpenKitPort(const TKitConfig& config, IClock& clock, TDeviceOpeners openers)
{
    std::unique_ptr<ISerialLines> lines;
    // An empty path given directly passes this test, opens nothing and reaches TSPort with null
    // lines.
    if (config.path.empty() && config.fromPortNumber)
        throw Exception(PortOpenMessage(config.deviceName) + ": porty se číslují od 1");
    try {
        if (!config.path.empty())
            lines = OpenSerialLines(openers, config.path, clock);
    } catch (const TPortOpenError& reason) {
        // The OS told why: the port's message with the reason.
        throw Exception(PortOpenMessage(config.deviceName, reason));
    }
    // Raises the port's message when nothing opened.
    return std::make_unique<TSPort>(std::move(lines), config.deviceName);
}

std::unique_ptr<TLORMAKITInterface> OpenKit(TSettingsStore& settings, IClock& clock, const TKitOptions& options)
{
    const TKitConfig config = ResolveKitConfig(settings, options);
    // Called for its check alone, so that a bad delay is refused before the device is touched,
    // even when the transport's own phase is used in the end.
    CheckedDelay(config.delay);
    const std::uint32_t readDelay = CheckedReadDelay(config.readDelay);
    // Compares the tables' addresses, not their entries: a caller's own table is left alone in
    // fast mode even if it lists the same openers.
    const bool programsTable = options.openers.data() == DeviceOpeners().data();
    const TDeviceOpeners openers = config.fast && programsTable ? FastDeviceOpeners() : options.openers;
    const TChipDescriptor* named = nullptr;
    if (!config.chip.empty()) {
        named = FindChipNamed(config.chip);
        if (named == nullptr)
            throw Exception("Neznámý procesor " + config.chip + " (známé: " +
                            ChipNamesWhere([](const TChipDescriptor&) { return true; }) + ")");
    }
    auto port = OpenKitPort(config, clock, openers);
    // Has to come before the next statement, which moves the port away.
    const std::uint32_t delay = EffectiveDelay(config, port->Transport(clock));
    auto kit = std::make_unique<TLORMAKITInterface>(std::move(port), delay, clock, config.fast, readDelay,
                                                    options.interrupt, named);
    kit->HoldResetAtClose(options.holdReset);
    return kit;
}

} // namespace kavro
