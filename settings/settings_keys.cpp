/*
 * Turns stored text into typed settings with defaults, and writes back the values the program
 * changes. An unreadable number silently becomes its default, so BadKitSettings reads the same
 * keys again to report such cases. Nothing is cached here: each call goes to the store.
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
    // Tells a stored 1000 from the default 1000. Text such as "abc" also sets it, while delay
    // falls back to 1000.
    kit.delaySet = settings.ReadString(kSetup, kDelay).has_value();
    kit.readDelay = settings.ReadInteger(kSetup, kReadDelay, kDefaultReadDelayUs);
    kit.fast = settings.ReadBool(kSetup, kFast, kDefaultFast);
    if (auto chip = settings.ReadString(kSetup, kChip); chip && *chip != kAutomaticChip)
        kit.chip = *chip;
    return kit;
}

std::vector<std::string> BadKitSettings(TSettingsStore& settings)
{
    // The fast flag is listed with default 0 or 1 because booleans are stored as integers.
    struct TKey {
        const char* name;
        std::int32_t defaultValue;
    };
    static constexpr TKey kKeys[] = {
        {kPort, kDefaultPort},
        {kDelay, kDefaultDelayUs},
        {kReadDelay, kDefaultReadDelayUs},
        {kFast, kDefaultFast ? 1 : 0},
    };
    std::vector<std::string> bad;
    for (const TKey& key : kKeys) {
        const std::optional<std::string> text = settings.ReadString(kSetup, key.name);
        // Missing or empty text is not reported; "$3E8" parses as 1000 and passes, "1000 " with
        // its trailing space does not.
        if (text && !ParseSettingsInteger(*text))
            bad.push_back(std::string("Nastavení ") + key.name + "=" + *text + " není číslo, platí výchozí " +
                          std::to_string(key.defaultValue));
    }
    return bad;
}

std::optional<std::string> ReadPortPath(TSettingsStore& settings, const std::string& comName)
{
    auto path = settings.ReadString(kPorts, comName);
    // Callers can rely on a returned path being non-empty.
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
    // Stored as decimal text without a range check; the checked write lets the caller learn of a
    // failure.
    return settings.WriteStringChecked(kSetup, kDelay, std::to_string(delayUs));
}

bool WriteReadDelay(TSettingsStore& settings, std::int32_t readDelayUs)
{
    return settings.WriteStringChecked(kSetup, kReadDelay, std::to_string(readDelayUs));
}

} // namespace kavro
