#include "production/serial_counter.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "core/exception.h"
#include "core/utf8_files.h"
#include "production/production_text.h"
#include "util/durable_file.h"

namespace kavro {

using production_text::ParseNumber;
using production_text::Split;

namespace {

constexpr char kStateMagic[] = "kavro-serial 1";
// A state file holds a few lines per kit; anything larger is not one.
constexpr std::size_t kStateLimit = 1 << 20;

} // namespace

bool IsSerialStateFile(const std::string& path)
{
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr)
        return false;
    char head[sizeof kStateMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head - 1, file);
    std::fclose(file);
    return got == sizeof head - 1 && std::string_view(head, got) == kStateMagic;
}


std::string SerialStatePath(const std::string& logPath)
{
    return logPath + ".serial";
}

TSerialCounter::TSerialCounter(std::string statePath, const TSerialFormat& format)
    : FPath(std::move(statePath)), FFormat(format), FNext(format.start)
{
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(FPath, kStateLimit);
    } catch (const Exception& e) {
        throw TProductionFileError("Stavový soubor nelze použít: " + e.Message());
    }
    if (!text)
        return;
    const auto broken = [this]() { return Exception("Stavový soubor " + FPath + " je poškozen"); };
    std::vector<std::string_view> lines = Split(*text, '\n');
    if (lines.empty() || lines.front() != kStateMagic)
        throw broken();
    bool haveNext = false;
    std::set<std::uint64_t> skipped;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        const std::size_t space = lines[i].find(' ');
        if (space == std::string_view::npos)
            throw broken();
        const std::string_view key = lines[i].substr(0, space);
        const std::string_view rest = lines[i].substr(space + 1);
        if (key == "format") {
            // A state file written before the format was recorded has no
            // such line; the number checks below still hold for it.
            if (rest != FFormat.Text())
                throw TProductionRefusal("Sériové číslo " + FFormat.Text() + " nesouhlasí se stavovým souborem " +
                                         FPath + ", který patří k --serial " + std::string(rest));
            continue;
        }
        const auto value = ParseNumber(rest);
        if (!value)
            throw broken();
        if (key == "used-up") {
            FUsedUp = *value != 0;
            continue;
        }
        // No number that does not fit the format is ever handed out.
        if (*value > FFormat.Maximum())
            throw TProductionRefusal("Stavový soubor " + FPath + " pokračuje číslem " + std::to_string(*value) +
                                     ", které se nevejde do " + std::to_string(FFormat.bytes) + " B sériového čísla " +
                                     FFormat.Text());
        if (key == "next") {
            FNext = *value;
            haveNext = true;
        } else if (key == "free") {
            FFree.insert(*value);
        } else if (key == "reserved") {
            // Its chip may carry it: it is never handed out again. A number
            // below FNext is already out of the way.
            skipped.insert(*value);
        } else {
            throw broken();
        }
    }
    if (!haveNext)
        throw broken();
    FSkipped.assign(skipped.begin(), skipped.end());
}

std::string TSerialCounter::StateText() const
{
    std::string text = std::string(kStateMagic) + "\n";
    text += "format " + FFormat.Text() + "\n";
    text += "next " + std::to_string(FNext) + "\n";
    for (const std::uint64_t number : FFree)
        text += "free " + std::to_string(number) + "\n";
    std::set<std::uint64_t> reserved(FReserved.begin(), FReserved.end());
    reserved.insert(FSkipped.begin(), FSkipped.end());
    for (const std::uint64_t number : reserved)
        text += "reserved " + std::to_string(number) + "\n";
    if (FUsedUp)
        text += "used-up 1\n";
    return text;
}

void TSerialCounter::Save() const
{
    try {
        WriteFileAtomically(FPath, StateText());
    } catch (const Exception& e) {
        throw TProductionFileError("Stav sériových čísel nelze uložit: " + e.Message());
    }
}

std::uint64_t TSerialCounter::Reserve()
{
    const std::lock_guard lock(FMutex);
    std::uint64_t number = 0;
    if (!FFree.empty()) {
        number = *FFree.begin();
        FFree.erase(FFree.begin());
    } else {
        if (FUsedUp || FNext > FFormat.Maximum())
            throw Exception("Sériová čísla došla: další se nevejde do " + std::to_string(FFormat.bytes) + " B");
        number = FNext;
        if (FFormat.Maximum() - number < FFormat.step)
            FUsedUp = true;
        else
            FNext = number + FFormat.step;
    }
    FReserved.insert(number);
    try {
        Save();
    } catch (...) {
        FReserved.erase(number);
        FFree.insert(number);
        throw;
    }
    return number;
}

void TSerialCounter::Confirm(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    FReserved.erase(number);
    Save();
}

void TSerialCounter::Release(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    if (FReserved.erase(number) > 0)
        FFree.insert(number);
    Save();
}

void TSerialCounter::ForgetSkipped()
{
    const std::lock_guard lock(FMutex);
    FSkipped.clear();
    Save();
}

} // namespace kavro
