#pragma once
// The per-user settings store: values by section and name, kept as text.
// Windows: the registry key HKEY_CURRENT_USER\KAVRO (one subkey per section).
// Elsewhere: an INI file, $XDG_CONFIG_HOME/KAVRO/KAVRO.ini (one group per
// section).
//
// Text rules shared by every backend (see ParseSettingsInteger): an integer is
// read with leading spaces allowed, then an optional sign and decimal digits,
// or hexadecimal digits after "$", "x" or "0x" (x in either case). Missing,
// empty or unreadable text gives the default. Booleans are integers, non-zero
// meaning true, and are written as "1" / "0".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kavro {

// Parses settings text as an integer; std::nullopt when it does not read as
// one. Accepted: leading spaces (' ' only), then either an optional '+'/'-'
// and decimal digits within the signed 32-bit range, or one of the prefixes
// "$", "x", "X", "0x", "0X" and hexadecimal digits (no sign) whose value fits
// in 32 bits; hexadecimal values from 0x80000000 up wrap to negative numbers
// ("$FFFFFFFF" is -1), as the registry tools that write these values expect.
// Anything after the digits, trailing spaces included, makes the text
// unreadable.
std::optional<std::int32_t> ParseSettingsInteger(const std::string& text);

class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;

    // The value's text; std::nullopt when it is missing, empty or cannot be
    // read. A non-empty value stored with a non-text type raises
    // Exception("Invalid data type for '<name>'").
    virtual std::optional<std::string> ReadString(const std::string& section,
                                                  const std::string& name) = 0;
    // Stores text, creating the section when missing. A store that could not
    // be opened or written does not report it.
    virtual void WriteString(const std::string& section, const std::string& name,
                             const std::string& value) = 0;
    // Stores text as WriteString does and says whether it reached the store.
    // Here it is read back; a store that holds writes in memory before they
    // reach the disk asks the disk itself.
    virtual bool WriteStringChecked(const std::string& section, const std::string& name,
                                    const std::string& value);

    std::int32_t ReadInteger(const std::string& section, const std::string& name,
                             std::int32_t defaultValue);
    bool ReadBool(const std::string& section, const std::string& name, bool defaultValue);
    void WriteBool(const std::string& section, const std::string& name, bool value);
};

// In-memory store for tests and for callers that must not touch the user's
// settings.
class TMemorySettings final : public TSettingsStore {
public:
    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& name) override;
    void WriteString(const std::string& section, const std::string& name,
                     const std::string& value) override;
    // Marks a value as stored with a non-text type (a registry DWORD, say);
    // its text becomes the value's data. A missing value is created empty.
    // Writing the value again stores it as text.
    void SetNonText(const std::string& section, const std::string& name);

private:
    struct TValue {
        std::string text;
        bool isText = true;
    };
    std::map<std::pair<std::string, std::string>, TValue> FValues;
};

// Opens the user's store (creating it when missing; a failure to create it is
// not reported: reads then give the defaults).
std::unique_ptr<TSettingsStore> OpenUserSettings();

#if defined(_WIN32)
// A store on the registry key HKEY_CURRENT_USER\<keyPath>, opened with full
// access and created when missing. OpenUserSettings() uses "KAVRO".
std::unique_ptr<TSettingsStore> OpenRegistrySettings(const std::string& keyPath);
#else
// A store on the INI file at path (UTF-8). The file and its folder are
// created on the first write. OpenUserSettings() uses UserSettingsPath().
std::unique_ptr<TSettingsStore> OpenIniSettings(const std::string& path);

// The user's INI file: $XDG_CONFIG_HOME/KAVRO/KAVRO.ini when XDG_CONFIG_HOME
// is an absolute path, else $HOME/.config/KAVRO/KAVRO.ini, else the
// platform's configuration folder or the current folder.
std::string UserSettingsPath();
#endif

} // namespace kavro
