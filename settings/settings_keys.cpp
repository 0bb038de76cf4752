/*
 * Translates between typed settings and the store's named values, supplying the defaults from
 * settings_keys where the store's readers accept one. Nothing is cached, so each call goes to the
 * store it is given.
 */
#include "settings/settings_keys.h"

#include "settings/settings_store.h"

namespace kavro {

using namespace settings_keys;

TKitSettings ReadKitSettings(TSettingsStore& settings)
{
    TKitSettings kit;
    kit.port = settings.ReadInteger(kSetup, kPort, kDefaultPort);
    kit.delay = settings.ReadInteger(kSetup, kDelay, kDefaultDelayUs);
    kit.fast = settings.ReadBool(kSetup, kFast, kDefaultFast);
    return kit;
}

std::optional<std::string> ReadPortPath(TSettingsStore& settings, const std::string& comName)
{
    // An entry that exists but is empty counts as no mapping, so a returned path has at least one
    // character.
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

void WriteDelay(TSettingsStore& settings, std::int32_t delayUs)
{
    // Stored as decimal text: 1000 becomes "1000".
    settings.WriteString(kSetup, kDelay, std::to_string(delayUs));
}

void WriteReadDelay(TSettingsStore& settings, std::int32_t readDelayUs)
{
    settings.WriteString(kSetup, kReadDelay, std::to_string(readDelayUs));
}

} // namespace kavro
