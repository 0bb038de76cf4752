/*
 * Keeps the window's corner as two decimal texts in the settings and gives it back only when both
 * read as whole numbers.
 */
#include "presenter/window_place.h"

#include <string>

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

constexpr char kLeft[] = "OknoX";
constexpr char kTop[] = "OknoY";

std::optional<int> ReadCoordinate(TSettingsStore& settings, const char* name)
{
    const std::optional<std::string> text = settings.ReadString(settings_keys::kSetup, name);
    if (!text)
        return std::nullopt;
    try {
        std::size_t used = 0;
        const int value = std::stoi(*text, &used);
        // stoi stops at the first character that does not fit: "12px" gives 12 with 2 of 4
        // characters used, so it counts as no value.
        if (used != text->size())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        // stoi throws on a text without a number, an empty one too, and on one beyond int.
        return std::nullopt;
    }
}

} // namespace

std::optional<TWindowPosition> ReadWindowPosition(TSettingsStore& settings)
{
    const std::optional<int> left = ReadCoordinate(settings, kLeft);
    const std::optional<int> top = ReadCoordinate(settings, kTop);
    if (!left || !top)
        return std::nullopt;
    return TWindowPosition{*left, *top};
}

void WriteWindowPosition(TSettingsStore& settings, TWindowPosition position)
{
    settings.WriteString(settings_keys::kSetup, kLeft, std::to_string(position.left));
    settings.WriteString(settings_keys::kSetup, kTop, std::to_string(position.top));
}

} // namespace kavro
