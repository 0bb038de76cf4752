#include "settings/settings_keys.h"

#include "settings/settings_store.h"

namespace kavro {

using namespace settings_keys;

TKitSettings ReadKitSettings(TSettingsStore& settings)
{
    TKitSettings kit;
    kit.port = settings.ReadInteger(kSetup, kPort, kDefaultPort);
    kit.delay = settings.ReadInteger(kSetup, kDelay, kDefaultDelayUs);
    kit.delaySet = settings.ReadString(kSetup, kDelay).has_value();
    kit.readDelay = settings.ReadInteger(kSetup, kReadDelay, kDefaultReadDelayUs);
    kit.fast = settings.ReadBool(kSetup, kFast, kDefaultFast);
    if (auto chip = settings.ReadString(kSetup, kChip); chip && *chip != kAutomaticChip)
        kit.chip = *chip;
    return kit;
}

std::optional<std::string> ReadPortPath(TSettingsStore& settings, const std::string& comName)
{
    auto path = settings.ReadString(kPorts, comName);
    if (path && path->empty())
        return std::nullopt;
    return path;
}

bool ReadVerifyChoice(TSettingsStore& settings)
{
    return settings.ReadBool(kSetup, kVerify, kDefaultVerify);
}

void WriteVerifyChoice(TSettingsStore& settings, bool verify)
{
    settings.WriteBool(kSetup, kVerify, verify);
}

bool WriteDelay(TSettingsStore& settings, std::int32_t delayUs)
{
    return settings.WriteStringChecked(kSetup, kDelay, std::to_string(delayUs));
}

bool WriteReadDelay(TSettingsStore& settings, std::int32_t readDelayUs)
{
    return settings.WriteStringChecked(kSetup, kReadDelay, std::to_string(readDelayUs));
}

} // namespace kavro
