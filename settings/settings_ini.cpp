// The settings store on hosts without a registry: an INI file read and
// written through QSettings, one group per section.
//
// QSettings reads an unquoted value holding commas as a list of strings; the
// store joins the items with "," again, so "sim:AT89S52,flash=/tmp/x.bin"
// comes back as written (spaces around the commas and around the whole value
// are not kept: INI values that need them are quoted). A value that QSettings
// decodes as some other type ("@Rect(...)", "@Variant(...)") is the INI form of
// a non-text value and raises the same error as a non-text registry value.

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdlib>

#include "core/exception.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

class TIniSettings final : public TSettingsStore {
public:
    explicit TIniSettings(const std::string& path)
        : FSettings(QString::fromStdString(path), QSettings::IniFormat)
    {
    }

    std::optional<std::string> ReadString(const std::string& section,
                                          const std::string& name) override
    {
        const QVariant value = FSettings.value(Key(section, name));
        if (!value.isValid()) {
            return std::nullopt;
        }
        std::string text;
        switch (value.typeId()) {
        case QMetaType::QString:
            text = value.toString().toStdString();
            break;
        case QMetaType::QStringList:
            text = value.toStringList().join(QLatin1Char(',')).toStdString();
            break;
        case QMetaType::QByteArray:
            text = value.toByteArray().toStdString();
            break;
        default:
            throw Exception("Invalid data type for '" + name + "'");
        }
        if (text.empty()) {
            return std::nullopt;
        }
        return text;
    }

    void WriteString(const std::string& section, const std::string& name,
                     const std::string& value) override
    {
        FSettings.setValue(Key(section, name), QString::fromStdString(value));
        // On disk before the program can end; a file that cannot be written
        // leaves status() at AccessError, which is not reported.
        FSettings.sync();
    }

    bool WriteStringChecked(const std::string& section, const std::string& name,
                            const std::string& value) override
    {
        WriteString(section, name, value);
        return FSettings.status() == QSettings::NoError;
    }

private:
    static QString Key(const std::string& section, const std::string& name)
    {
        return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
    }

    QSettings FSettings;
};

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ConfigFolder()
{
    const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return xdg;
    }
    const std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return home + "/.config";
    }
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!standard.isEmpty()) {
        return standard.toStdString();
    }
    return QDir::currentPath().toStdString();
}

} // namespace

std::string UserSettingsPath()
{
    return ConfigFolder() + "/KAVRO/KAVRO.ini";
}

std::unique_ptr<TSettingsStore> OpenIniSettings(const std::string& path)
{
    return std::make_unique<TIniSettings>(path);
}

std::unique_ptr<TSettingsStore> OpenUserSettings()
{
    return OpenIniSettings(UserSettingsPath());
}

} // namespace kavro
