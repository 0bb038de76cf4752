// The settings store on Windows: the registry key HKEY_CURRENT_USER\KAVRO,
// one subkey per section, values as REG_SZ. The ANSI registry API is used, so
// texts pass in the system's ANSI code page.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

#include "core/exception.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

// Closes a registry key handle when it goes out of scope; null means none.
class TRegKey {
public:
    TRegKey() = default;
    ~TRegKey()
    {
        if (FKey != nullptr) {
            RegCloseKey(FKey);
        }
    }
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;

    HKEY Get() const { return FKey; }
    HKEY* Receive() { return &FKey; }

private:
    HKEY FKey = nullptr;
};

class TRegistrySettings final : public TSettingsStore {
public:
    explicit TRegistrySettings(const std::string& keyPath)
    {
        // A key that cannot be opened or created leaves FRoot empty: reads
        // give the defaults and writes are dropped.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, FRoot.Receive(),
                            nullptr) != ERROR_SUCCESS) {
            *FRoot.Receive() = nullptr;
        }
    }

    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& name) override
    {
        if (FRoot.Get() == nullptr) {
            return std::nullopt;
        }
        TRegKey sectionKey;
        if (RegOpenKeyExA(FRoot.Get(), section.c_str(), 0, KEY_QUERY_VALUE,
                          sectionKey.Receive()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueExA(sectionKey.Get(), name.c_str(), nullptr, &type, nullptr, &size) !=
                ERROR_SUCCESS ||
            size == 0) {
            return std::nullopt;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            throw Exception("Invalid data type for '" + name + "'");
        }
        // The value may grow between the two queries: ask again with the
        // size the registry reports until the data fits.
        std::vector<char> data;
        LONG result = ERROR_MORE_DATA;
        while (result == ERROR_MORE_DATA) {
            data.assign(static_cast<std::size_t>(size) + 1, '\0');
            size = static_cast<DWORD>(data.size());
            result = RegQueryValueExA(sectionKey.Get(), name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &size);
        }
        if (result != ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            if (size == 0) {
                return std::nullopt;
            }
            throw Exception("Invalid data type for '" + name + "'");
        }
        // Stored strings need not be terminated; the text ends at the first
        // NUL or at the end of the data.
        const std::size_t stored = static_cast<std::size_t>(size);
        const std::size_t length = strnlen(data.data(), stored < data.size() ? stored : data.size());
        if (length == 0) {
            return std::nullopt;
        }
        return std::string(data.data(), length);
    }

    // A value that cannot be stored is not reported, as a store that
    // cannot be opened is not.
    void WriteString(const std::string& section, const std::string& name,
                     const std::string& value) override
    {
        WriteStringChecked(section, name, value);
    }

    bool WriteStringChecked(const std::string& section, const std::string& name,
                            const std::string& value) override
    {
        if (FRoot.Get() == nullptr) {
            return false;
        }
        TRegKey sectionKey;
        if (RegCreateKeyExA(FRoot.Get(), section.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, sectionKey.Receive(),
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        return RegSetValueExA(sectionKey.Get(), name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }

private:
    TRegKey FRoot;
};

} // namespace

std::unique_ptr<TSettingsStore> OpenRegistrySettings(const std::string& keyPath)
{
    return std::make_unique<TRegistrySettings>(keyPath);
}

std::unique_ptr<TSettingsStore> OpenUserSettings()
{
    return OpenRegistrySettings("KAVRO");
}

} // namespace kavro
