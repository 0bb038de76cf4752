/*
 * Opens the log and the serial counter of one run, after refusing paths that would make one file
 * serve two purposes. The refusals come before the log is opened; the counter comes last, because
 * it is given the numbers read from the log.
 */
#include "production/production_files.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/utf8_files.h"

namespace kavro {

namespace {

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // A path that does not exist yet sets error or compares unequal, so a new log counts as a
    // different file; two links to one file count as the same.
    return std::filesystem::equivalent(Utf8FileSystemPath(a), Utf8FileSystemPath(b), error) && !error;
}

} // namespace

TProductionFiles OpenProductionFiles(const std::string& logPath, const std::optional<TSerialFormat>& serial,
                                     const std::string& imagePath)
{
    const std::string statePath = SerialStatePath(logPath);
    if (SameFile(logPath, imagePath))
        throw TProductionRefusal("Záznam --log " + logPath + " je soubor s programem");
    if (IsSerialStateFile(logPath))
        throw TProductionRefusal("Záznam --log " + logPath + " je stavový soubor sériových čísel");
    if (serial && SameFile(statePath, imagePath))
        throw TProductionRefusal("Stavový soubor " + statePath + " je soubor s programem");
    TProductionFiles files;
    // Without a serial format the log gets an empty state path.
    files.log = std::make_unique<TProductionLog>(logPath, serial ? statePath : std::string());
    if (!serial)
        return files;
    // The log is locked: what it gives is what every earlier run wrote.
    files.counter = std::make_unique<TSerialCounter>(statePath, *serial, ReadLoggedSerials(logPath));
    if (files.counter->Rebuilt())
        files.notice = "Stavový soubor " + statePath + " chybí; čísla pokračují za posledním číslem záznamu " +
                       logPath + " od čísla " + std::to_string(files.counter->Upcoming());
    return files;
}

} // namespace kavro
