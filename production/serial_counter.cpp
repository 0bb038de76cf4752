/*
 * Hands out serial numbers and keeps their state in a file, saved before Reserve returns, so that
 * a run cut short does not lead to a number given twice. The constructor locks that file, then
 * takes the state from it or, when there is none, goes on from the log's numbers. Reserve takes a
 * free number or the next one and holds it as reserved until Confirm drops it or Release frees it.
 * Numbers still reserved when a state is loaded count as skipped until ForgetSkipped, unless the
 * log gives them.
 */
#include "production/serial_counter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string_view>

#include "core/exception.h"
#include "core/utf8_files.h"
#include "production/production_text.h"
#include "util/durable_file.h"
#include "util/replace_file.h"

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
    // Only a plain file can be one; a named pipe is never opened here.
    std::error_code error;
    if (!std::filesystem::is_regular_file(Utf8FileSystemPath(path), error))
        return false;
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr)
        return false;
    // The array's last byte stays zero: only the 14 characters of the magic are read and compared,
    // and a shorter file is no state.
    char head[sizeof kStateMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head - 1, file);
    std::fclose(file);
    return got == sizeof head - 1 && std::string_view(head, got) == kStateMagic;
}


std::string SerialStatePath(const std::string& logPath)
{
    return logPath + ".serial";
}

TSerialCounter::TSerialCounter(std::string statePath, const TSerialFormat& format, std::set<std::uint64_t> logged)
    : FPath(std::move(statePath)), FFormat(format), FNext(format.start), FLogged(std::move(logged))
{
    std::string target;
    try {
        target = ResolveFileLinks(FPath);
    } catch (const Exception& e) {
        throw TProductionFileError("Stavový soubor nelze použít: " + e.Message());
    }
    std::error_code error;
    const bool exists = std::filesystem::exists(Utf8FileSystemPath(target), error);
    // A link to a file that is not there (a share not mounted) is no fresh
    // start: the numbers are elsewhere.
    if (!exists && target != FPath)
        throw TProductionFileError("Stavový soubor " + FPath + " je odkaz na " + target + ", který neexistuje");
    // Locked before the state is read: otherwise another run could save between the reading here
    // and the first Save, and both would go on from the same number.
    if (!FLock.Acquire(target))
        throw TProductionFileError("Se souborem " + FPath + " právě pracuje jiný běh kavro-cli produce");
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(target, kStateLimit);
    } catch (const Exception& e) {
        throw TProductionFileError("Stavový soubor " + (target == FPath ? std::string() : FPath + " ") +
                                   "nelze použít: " + e.Message());
    }
    // An empty text is not a missing one: Load refuses it as damaged, because its first line is
    // not the magic. With neither a state nor a usable number in the log, FNext stays at START.
    if (text)
        Load(*text);
    else
        RebuildFromLog();
}

void TSerialCounter::Load(const std::string& text)
{
    std::vector<std::string_view> lines = Split(text, '\n');
    if (lines.empty() || lines.front() != kStateMagic)
        throw Exception("Stavový soubor " + FPath + " je poškozen");
    bool haveNext = false;
    std::set<std::uint64_t> skipped;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // StateText ends with a line feed, after which Split gives one more, empty part.
        if (lines[i].empty())
            continue;
        const std::size_t space = lines[i].find(' ');
        if (space == std::string_view::npos)
            throw Exception("Stavový soubor " + FPath + " je poškozen");
        LoadLine(lines[i].substr(0, space), lines[i].substr(space + 1), haveNext, skipped);
    }
    if (!haveNext)
        throw Exception("Stavový soubor " + FPath + " je poškozen: chybí řádek next");
    // Checked only after the last line, since free and reserved lines may come in any order.
    for (const std::uint64_t number : FFree)
        if (skipped.count(number) > 0)
            throw Exception("Stavový soubor " + FPath + " je poškozen: číslo " + std::to_string(number) +
                            " je volné i rezervované zároveň");
    // A number the log already gives is accounted for: not skipped again.
    for (const std::uint64_t number : skipped)
        if (FLogged.count(number) == 0)
            FSkipped.push_back(number);
}

void TSerialCounter::LoadLine(std::string_view key, std::string_view rest, bool& haveNext,
                              std::set<std::uint64_t>& skipped)
{
    const auto broken = [this](const std::string& why) {
        return Exception("Stavový soubor " + FPath + " je poškozen: " + why);
    };
    if (key == "format") {
        // A state file written before the format was recorded has no such
        // line; the number checks below still hold for it.
        if (rest != FFormat.Text())
            throw TProductionRefusal("Sériové číslo " + FFormat.Text() + " nesouhlasí se stavovým souborem " + FPath +
                                     ", který patří k --serial " + std::string(rest));
        return;
    }
    const auto value = ParseNumber(rest);
    if (!value)
        throw broken("neplatné číslo " + std::string(rest));
    // Taken before the range checks, as its value is a flag and no serial number: with START 100,
    // "used-up 1" would otherwise be refused as smaller than START.
    if (key == "used-up") {
        FUsedUp = *value != 0;
        return;
    }
    // No number that does not fit the format is ever handed out.
    if (*value > FFormat.Maximum())
        throw TProductionRefusal("Stavový soubor " + FPath + " pokračuje číslem " + std::to_string(*value) +
                                 ", které se nevejde do " + std::to_string(FFormat.bytes) + " B sériového čísla " +
                                 FFormat.Text());
    if (*value < FFormat.start)
        throw broken("číslo " + std::to_string(*value) + " je menší než START " + std::to_string(FFormat.start));
    if (key == "next") {
        if (haveNext)
            throw broken("více řádků next");
        FNext = *value;
        haveNext = true;
    } else if (key == "free") {
        if (!FFree.insert(*value).second)
            throw broken("číslo " + std::to_string(*value) + " je volné dvakrát");
    } else if (key == "reserved") {
        // Its chip may carry it: it is never handed out again.
        if (!skipped.insert(*value).second)
            throw broken("číslo " + std::to_string(*value) + " je rezervované dvakrát");
    } else {
        throw broken("neznámý řádek " + std::string(key));
    }
}

// Without a state, the numbers go on after the highest one the log gives.
void TSerialCounter::RebuildFromLog()
{
    std::uint64_t highest = 0;
    bool any = false;
    for (const std::uint64_t number : FLogged) {
        if (number < FFormat.start || number > FFormat.Maximum())
            continue;
        highest = std::max(highest, number);
        any = true;
    }
    if (!any)
        return;
    FRebuilt = true;
    // The numbers keep their step from START.
    const std::uint64_t steps = (highest - FFormat.start) / FFormat.step;
    const std::uint64_t last = FFormat.start + steps * FFormat.step;
    // Subtracting instead of adding keeps the test from wrapping near the top of 64 bits. With a
    // maximum of 255, last 250 and step 10, only 5 are left and the numbers are used up.
    if (FFormat.Maximum() - last < FFormat.step)
        FUsedUp = true;
    else
        FNext = last + FFormat.step;
}

std::uint64_t TSerialCounter::Upcoming() const
{
    // Looks without taking: free numbers the log gives are passed over but stay in FFree, and it
    // is Reserve that drops them.
    const std::lock_guard lock(FMutex);
    for (const std::uint64_t number : FFree)
        if (FLogged.count(number) == 0)
            return number;
    return FNext;
}

std::string TSerialCounter::StateText() const
{
    std::string text = std::string(kStateMagic) + "\n";
    text += "format " + FFormat.Text() + "\n";
    text += "next " + std::to_string(FNext) + "\n";
    for (const std::uint64_t number : FFree)
        text += "free " + std::to_string(number) + "\n";
    // Skipped numbers are written as reserved too, so they are found again if this run ends before
    // ForgetSkipped. The set writes each one once, as LoadLine refuses a number reserved twice.
    std::set<std::uint64_t> reserved(FReserved.begin(), FReserved.end());
    reserved.insert(FSkipped.begin(), FSkipped.end());
    for (const std::uint64_t number : reserved)
        text += "reserved " + std::to_string(number) + "\n";
    if (FUsedUp)
        text += "used-up 1\n";
    return text;
}

// Takes no lock itself: Reserve, Confirm, Release and ForgetSkipped call it with FMutex held, so
// the text shows one consistent state.
void TSerialCounter::Save()
{
    try {
        // Written through the state's links, locked before it takes the
        // old file's place.
        TFileReplacement replacement(FPath);
        replacement.CommitLocked(StateText());
        // The file at the path is now a new one, so FLock takes over its descriptor; the lock on
        // the replaced file would not keep another run out.
        const int descriptor = replacement.TakeDescriptor();
        if (descriptor >= 0)
            FLock.Adopt(descriptor);
    } catch (const Exception& e) {
        throw TProductionFileError("Stav sériových čísel nelze uložit: " + e.Message());
    }
}

std::uint64_t TSerialCounter::Reserve()
{
    const std::lock_guard lock(FMutex);
    std::uint64_t number = 0;
    // A free number the log gives went into a chip in an earlier run: it
    // is dropped.
    while (!FFree.empty() && FLogged.count(*FFree.begin()) > 0)
        FFree.erase(FFree.begin());
    if (!FFree.empty()) {
        number = *FFree.begin();
        FFree.erase(FFree.begin());
    } else {
        // Goes on past numbers the log already gives: with FNext 7, step 1 and 7 and 8 logged, it
        // hands out 9 and leaves FNext at 10.
        do {
            if (FUsedUp || FNext > FFormat.Maximum())
                throw Exception("Sériová čísla došla: další se nevejde do " + std::to_string(FFormat.bytes) + " B");
            number = FNext;
            // The last number that fits is still handed out; only the call after it fails. With a
            // maximum of 255 and step 1, taking 255 sets FUsedUp and leaves FNext at 255, where an
            // addition could pass the maximum or wrap.
            if (FFormat.Maximum() - number < FFormat.step)
                FUsedUp = true;
            else
                FNext = number + FFormat.step;
        } while (FLogged.count(number) > 0);
    }
    FReserved.insert(number);
    try {
        Save();
    } catch (...) {
        // The caller never gets this number, so it can go to another chip. It is put among the
        // free ones because FNext has already moved on and is not turned back.
        FReserved.erase(number);
        FFree.insert(number);
        throw;
    }
    return number;
}

void TSerialCounter::Confirm(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    // From here the number is in neither set, so Reserve has no way back to it. A run that ends
    // before this leaves it reserved in the file, and the next one counts it as skipped unless the
    // log gives it.
    FReserved.erase(number);
    Save();
}

void TSerialCounter::Release(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    // Only a number still reserved becomes free: releasing 17 after Confirm(17), or a second time,
    // adds nothing to FFree. Call it only when the chip cannot carry the number, since the next
    // Reserve may hand it out.
    if (FReserved.erase(number) > 0)
        FFree.insert(number);
    Save();
}

void TSerialCounter::ForgetSkipped()
{
    const std::lock_guard lock(FMutex);
    // To be called once the skipped numbers are in the log: after this save the state no longer
    // names them, and a run ending in between would leave no trace of them.
    FSkipped.clear();
    Save();
}

} // namespace kavro
