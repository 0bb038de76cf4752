// The settings store on Windows: the registry key HKEY_CURRENT_USER\KAVRO,
// one subkey per section, values as REG_SZ. Texts pass through the wide
// registry API as UTF-8, so Czech letters typed in regedit come back as they
// were written.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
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

// UTF-8 text as the registry's UTF-16, and back.
std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

class TRegistrySettings final : public TSettingsStore {
public:
    explicit TRegistrySettings(const std::string& keyPath)
    {
        // A key that cannot be opened or created leaves FRoot empty: reads
        // give the defaults and writes are dropped.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(keyPath).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, FRoot.Receive(),
                            nullptr) != ERROR_SUCCESS) {
            *FRoot.Receive() = nullptr;
        }
    }

    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& name) override
    {
        const std::optional<TStored> stored = Query(section, name);
        if (!stored) {
            return std::nullopt;
        }
        if (!IsText(stored->type)) {
            if (!stored->hasData) {
                return std::nullopt;
            }
            throw Exception("Invalid data type for '" + name + "'");
        }
        if (stored->text.empty()) {
            return std::nullopt;
        }
        return stored->text;
    }

    // A value that cannot be stored is not reported, as a store that
    // cannot be opened is not.
    void WriteString(const std::string& section, const std::string& name,
                     const std::string& value) override
    {
        WriteStringChecked(section, name, value);
    }

    // A text value that already reads as value is left as it is; one the
    // user made expandable stays so.
    bool WriteStringChecked(const std::string& section, const std::string& name,
                            const std::string& value) override
    {
        if (FRoot.Get() == nullptr) {
            return false;
        }
        const std::optional<TStored> stored = Query(section, name);
        if (stored && IsText(stored->type) && stored->text == value) {
            return true;
        }
        const DWORD type = stored && stored->type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
        TRegKey sectionKey;
        if (RegCreateKeyExW(FRoot.Get(), Wide(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, sectionKey.Receive(),
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        const std::wstring data = Wide(value);
        return RegSetValueExW(sectionKey.Get(), Wide(name).c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    // A stored value: its type, whether it holds data, and for text the
    // text up to its first NUL (stored strings need not be terminated).
    struct TStored {
        DWORD type = REG_NONE;
        bool hasData = false;
        std::string text;
    };

    std::optional<TStored> Query(const std::string& section, const std::string& name) const
    {
        if (FRoot.Get() == nullptr) {
            return std::nullopt;
        }
        TRegKey sectionKey;
        if (RegOpenKeyExW(FRoot.Get(), Wide(section).c_str(), 0, KEY_QUERY_VALUE, sectionKey.Receive()) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        const std::wstring wideName = Wide(name);
        TStored stored;
        DWORD size = 0;
        if (RegQueryValueExW(sectionKey.Get(), wideName.c_str(), nullptr, &stored.type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The value may grow between the two queries: ask again with the
        // size the registry reports until the data fits.
        std::vector<wchar_t> data;
        LONG result = ERROR_MORE_DATA;
        while (result == ERROR_MORE_DATA) {
            data.assign(static_cast<std::size_t>(size) / sizeof(wchar_t) + 2, L'\0');
            size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            result = RegQueryValueExW(sectionKey.Get(), wideName.c_str(), nullptr, &stored.type,
                                      reinterpret_cast<BYTE*>(data.data()), &size);
        }
        if (result != ERROR_SUCCESS) {
            return std::nullopt;
        }
        stored.hasData = size > 0;
        if (!IsText(stored.type)) {
            return stored;
        }
        const std::size_t units = static_cast<std::size_t>(size) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < units && data[length] != L'\0') {
            ++length;
        }
        stored.text = Utf8(data.data(), length);
        return stored;
    }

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
