#pragma once
// Every value KAVRO keeps in the settings store, and their reading: section
// "SETUP" holds the kit's port and bit delay (set outside the program), the
// fast-mode request and the window's verification choice; section "PORTS"
// may map a COM name to a device path.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

class TSettingsStore;

namespace settings_keys {
inline constexpr char kSetup[] = "SETUP";
inline constexpr char kPorts[] = "PORTS";
inline constexpr char kPort[] = "Port";
inline constexpr char kDelay[] = "Prodleva";
inline constexpr char kReadDelay[] = "ProdlevaCteni";
inline constexpr char kFast[] = "Rychle";
inline constexpr char kVerify[] = "Verifikace";
// The chip the user names (a chip without a serial signature); absent, empty
// or kAutomaticChip: found by its signature.
inline constexpr char kChip[] = "Procesor";
inline constexpr char kAutomaticChip[] = "automaticky";

inline constexpr std::int32_t kDefaultPort = 1;
inline constexpr std::int32_t kDefaultDelayUs = 1000;
inline constexpr std::int32_t kDefaultReadDelayUs = 0; // no wait before a read beyond the bit phase
inline constexpr bool kDefaultFast = false;
inline constexpr bool kDefaultVerify = true;
} // namespace settings_keys

// What the kit interface reads at start, as stored (the delay not yet
// checked against its range).
struct TKitSettings {
    std::int32_t port = settings_keys::kDefaultPort;
    std::int32_t delay = settings_keys::kDefaultDelayUs;
    bool delaySet = false; // "Prodleva" is in the store (else delay is the default)
    std::int32_t readDelay = settings_keys::kDefaultReadDelayUs;
    bool fast = settings_keys::kDefaultFast;
    std::string chip; // empty: found by its signature
};

TKitSettings ReadKitSettings(TSettingsStore& settings);

// The kit's settings whose stored text is no number, so that their default
// is used instead: one message each, naming the value and the default
// ("Nastavení Prodleva=abc není číslo, platí výchozí 1000"). Empty when every
// value reads as stored.
std::vector<std::string> BadKitSettings(TSettingsStore& settings);

// "PORTS" / COM<n>: the device path configured for a COM name; nullopt when
// none (or empty).
std::optional<std::string> ReadPortPath(TSettingsStore& settings, const std::string& comName);

bool ReadVerifyChoice(TSettingsStore& settings);
void WriteVerifyChoice(TSettingsStore& settings, bool verify);
// Writes "Prodleva" (kavro-cli doctor --save, the settings window); false
// when it did not reach the store.
[[nodiscard]] bool WriteDelay(TSettingsStore& settings, std::int32_t delayUs);
// Writes "ProdlevaCteni", the wait before a read of the data-in line
// (kavro-cli doctor --save, the settings window); false when it did not
// reach the store.
[[nodiscard]] bool WriteReadDelay(TSettingsStore& settings, std::int32_t readDelayUs);

} // namespace kavro
