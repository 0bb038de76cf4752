/*
 * Programs chips on several kits at once, with an optional serial number for each chip and an
 * optional CSV log. OpenProductionFiles takes the locked log first and then the counter kept
 * beside it; Run starts one thread per kit, which loops through waiting, claiming, programming,
 * recording and waiting for removal. A number goes from reserved to confirmed or back to free, and
 * the state file is rewritten at each step. The threads share the summary, the claim count and the
 * stop flag; a log or state file that cannot be written, or an observer that throws, stops them
 * all.
 */
#include "production/production.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/csv.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/utf8_files.h"
#include "session/programming_session.h"
#include "util/durable_file.h"
#include "util/file_lock.h"
#include "util/sha256.h"

namespace kavro {

namespace {

constexpr std::uint32_t kImageLimit = 0x10000;
constexpr char kStateMagic[] = "kavro-serial 1";
// A state file holds a few lines per kit; anything larger is not one.
constexpr std::size_t kStateLimit = 1 << 20;

// Takes decimal or 0x hexadecimal, and the whole text must be digits: "0x1F" gives 31 and "010"
// gives 10, while "", "0x", "-1", "12a" and a value over 64 bits give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keeps empty parts, so "a::b" gives three parts and an empty text gives one. The parts are views
// into the given text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// "adresy 0x1FF0 až 0x1FF3" for the bytes a serial number takes.
std::string SerialPlace(const TSerialFormat& format)
{
    return "Sériové číslo (adresy " + Hex(format.address, 4) + " až " +
           Hex(format.address + static_cast<std::uint32_t>(format.bytes) - 1, 4) + ")";
}

// Multiplies before dividing so that parts of a second survive: 2500 ticks at 1000000 per second
// give 2 ms, rounded down.
std::int64_t ElapsedMs(IClock& clock, std::int64_t start)
{
    return (clock.Counter() - start) * 1000 / clock.Frequency();
}

} // namespace

// One byte gives 255, two give 65535. Eight bytes are handled apart because shifting a 64-bit
// value by 64 is undefined.
std::uint64_t TSerialFormat::Maximum() const
{
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

// Spells out the step and the byte order, as in 0x1FF0:4:100:1:le. The state file stores this text
// and TSerialCounter compares it character by character, so a change here makes existing state
// files refuse their own format.
std::string TSerialFormat::Text() const
{
    return Hex(address, 4) + ":" + std::to_string(bytes) + ":" + std::to_string(start) + ":" + std::to_string(step) +
           (bigEndian ? ":be" : ":le");
}

// The byte order is taken off the back first: "0x1FF0:4:100:2:be" loses its "be", and three parts
// remain, or four when a step is given. A missing step is 1; a missing byte order keeps the
// default of TSerialFormat. Each refusal throws an Exception quoting the whole input.
TSerialFormat ParseSerialFormat(std::string_view text)
{
    const std::string shown(text);
    const auto fail = [&shown](const std::string& why) -> TSerialFormat {
        throw Exception("Neplatné sériové číslo " + shown + ": " + why);
    };
    std::vector<std::string_view> parts = Split(text, ':');
    TSerialFormat format;
    if (!parts.empty() && (parts.back() == "be" || parts.back() == "le")) {
        format.bigEndian = parts.back() == "be";
        parts.pop_back();
    }
    if (parts.size() < 3 || parts.size() > 4)
        return fail("čekám ADRESA:BAJTY:START[:KROK][:be|le]");
    const auto address = ParseNumber(parts[0]);
    const auto bytes = ParseNumber(parts[1]);
    const auto start = ParseNumber(parts[2]);
    const auto step = parts.size() == 4 ? ParseNumber(parts[3]) : std::optional<std::uint64_t>(1);
    if (!address || !bytes || !start || !step)
        return fail("neplatné číslo");
    if (*bytes < 1 || *bytes > 8)
        return fail("počet bajtů musí být 1 až 8");
    if (*address + *bytes > kImageLimit)
        return fail("adresa leží mimo 64 KiB");
    if (*step < 1)
        return fail("krok musí být aspoň 1");
    format.address = static_cast<std::uint32_t>(*address);
    format.bytes = static_cast<int>(*bytes);
    format.start = *start;
    format.step = *step;
    if (format.start > format.Maximum())
        return fail("start se nevejde do " + std::to_string(format.bytes) + " B");
    return format;
}

// The value 0x0102 in 2 bytes is stored as 02 01 in little-endian order and as 01 02 in big-endian
// order. The position is left at the start of the image.
void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value)
{
    if (value > format.Maximum())
        throw Exception("Sériové číslo " + std::to_string(value) + " se nevejde do " + std::to_string(format.bytes) +
                        " B");
    const std::int64_t end = static_cast<std::int64_t>(format.address) + format.bytes;
    const std::int64_t oldSize = image.Size();
    // An image that ends before the serial number does is grown, and the added bytes get 0xFF, the
    // value CheckSerialPlace counts as empty.
    if (oldSize < end) {
        image.SetSize(end);
        std::fill(image.Memory() + oldSize, image.Memory() + end, std::uint8_t{0xFF});
    }
    for (int k = 0; k < format.bytes; ++k) {
        const int shift = 8 * (format.bigEndian ? format.bytes - 1 - k : k);
        image.Memory()[format.address + static_cast<std::uint32_t>(k)] = static_cast<std::uint8_t>(value >> shift);
    }
    image.SetPosition(0);
}

// A byte other than 0xFF counts as program content. Only the part inside the image is examined:
// for 4 bytes at 0x1FF0 and an image of 0x1FF2 bytes, that is 0x1FF0 and 0x1FF1. It has to run
// before PlaceSerial, whose own bytes would be counted too.
void CheckSerialPlace(const TSerialFormat& format, const TMemoryStream& image)
{
    const std::int64_t end = std::min<std::int64_t>(image.Size(), std::int64_t{format.address} + format.bytes);
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t a = format.address; a < end; ++a) {
        if (image.Memory()[a] == 0xFF)
            continue;
        if (first < 0)
            first = a;
        last = a;
    }
    if (first >= 0)
        throw TProductionRefusal(SerialPlace(format) + " by přepsalo bajty programu na adresách " + Hex(first, 4) +
                                 " až " + Hex(last, 4));
}

// A size of 0 or less passes unchecked. With 8192 B, 4 bytes at 0x1FFC just fit, and at 0x1FFD
// they do not.
void CheckSerialFits(const TSerialFormat& format, const std::string& chip, std::int32_t flashSize)
{
    if (flashSize > 0 && std::int64_t{format.address} + format.bytes > flashSize)
        throw TProductionRefusal(SerialPlace(format) + " leží mimo paměť Flash procesoru " + chip + " o velikosti " +
                                 std::to_string(flashSize) + " B");
}

std::string SerialStatePath(const std::string& logPath)
{
    return logPath + ".serial";
}

// Resumes from the state file, or begins at the format's start when ReadSmallFile returns nothing.
// With "next 103", "free 101" and "reserved 102", FNext is 103, FFree holds 101 and FSkipped holds
// 102, so the next numbers handed out are 101 and 103.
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
        // Handled before the range check because its value is a flag and not a serial number.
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
    // Without a next line FNext would still be the format's start, and numbers already used would
    // be handed out again.
    if (!haveNext)
        throw broken();
    // Kept apart from FReserved, so that Release cannot turn these numbers into free ones.
    FSkipped.assign(skipped.begin(), skipped.end());
}

// Numbers in work and numbers skipped from an earlier run are both written as reserved, each once.
// A run that dies therefore leaves its numbers in work to be read as skipped next time.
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

// Callers hold FMutex. An Exception becomes TProductionFileError, the type on which the production
// line stops.
void TSerialCounter::Save() const
{
    try {
        WriteFileAtomically(FPath, StateText());
    } catch (const Exception& e) {
        throw TProductionFileError("Stav sériových čísel nelze uložit: " + e.Message());
    }
}

// Takes a free number first and FNext otherwise. The number is saved as reserved before it is
// returned, so after a crash a later run does not hand it out again.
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
        // Compares the room left with the step, because adding first could overflow with 8 bytes.
        // In 1 byte with step 10, 245 leads on to 255; after 250 only 5 are left, so FUsedUp is
        // set and FNext stays at 250.
        if (FFormat.Maximum() - number < FFormat.step)
            FUsedUp = true;
        else
            FNext = number + FFormat.step;
    }
    FReserved.insert(number);
    try {
        Save();
    } catch (...) {
        // Nobody received the number, so it becomes free for a later call. FNext is not turned
        // back, which would make the number reachable twice.
        FReserved.erase(number);
        FFree.insert(number);
        throw;
    }
    return number;
}

// The number leaves FReserved without entering FFree, which is what marks it as used. If the save
// fails, the file still lists it as reserved, and a later run treats it as skipped, not as
// available.
void TSerialCounter::Confirm(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    FReserved.erase(number);
    Save();
}

void TSerialCounter::Release(std::uint64_t number)
{
    const std::lock_guard lock(FMutex);
    // Only a number still reserved becomes free; a confirmed or unknown one is ignored.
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

// The texts go into the CSV line without CsvField, so they must hold no comma, quote or line
// break.
const char* ChipResultText(TChipResult result)
{
    struct TEntry {
        TChipResult result;
        const char* text;
    };
    static constexpr std::array<TEntry, 5> kTexts{{
        {TChipResult::Ok, "ok"},
        {TChipResult::WriteError, "chyba zápisu"},
        {TChipResult::Interrupted, "přerušeno"},
        {TChipResult::NotAnswering, "neodpovídá"},
        {TChipResult::Skipped, "přeskočeno"},
    }};
    for (const TEntry& entry : kTexts)
        if (entry.result == result)
            return entry.text;
    return "";
}

// The columns stand in the order CsvLine writes them, and the two have to change together. The
// header goes only into an empty log, so an existing log keeps its old one.
const char kLogHeader[] = "čas,port,procesor,sha256,sériové číslo,výsledek,ms";

std::string CsvLine(const TChipRecord& record)
{
    return CsvField(record.time) + "," + CsvField(record.port) + "," + CsvField(record.chip) + "," + record.sha256 +
           "," + (record.serial ? std::to_string(*record.serial) : std::string()) + "," +
           ChipResultText(record.result) + "," + std::to_string(record.durationMs) + "\n";
}

// Works in UTC and drops parts of a second. Taking off the whole days leaves the time of day:
// 90061 s after the epoch is day 1 and 3661 s, so 1970-01-02T01:01:01Z.
std::string IsoTime(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    const auto second = floor<seconds>(moment);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string IsoTimeNow()
{
    return IsoTime(std::chrono::system_clock::now());
}

// The lock is taken before the size is looked at; otherwise two runs could both find the file
// empty and write a header. The destructor does not run when a constructor throws, so each failure
// after the opening closes the file itself.
TProductionLog::TProductionLog(const std::string& path, const std::string& busyName) : FPath(path)
{
    FFile = OpenUtf8File(path, "ab");
    if (FFile == nullptr)
        throw TProductionRefusal("Soubor " + path + " nelze otevřít pro zápis");
    // Unbuffered: each record goes to the file in one write, and a failed
    // one leaves nothing behind to be written later.
    std::setvbuf(FFile, nullptr, _IONBF, 0);
    if (!TryLockFile(FFile)) {
        std::fclose(FFile);
        FFile = nullptr;
        throw TProductionFileError("Se souborem " + (busyName.empty() ? path : busyName) +
                                   " právě pracuje jiný běh kavro-cli produce");
    }
    // The position of a file opened for appending is its end: 0 for a new
    // file (and for a device such as /dev/full, whose writes then fail).
    if (std::fseek(FFile, 0, SEEK_END) == 0 && std::ftell(FFile) == 0) {
        const std::string header = std::string(kLogHeader) + "\n";
        if (std::fwrite(header.data(), 1, header.size(), FFile) != header.size() || !SyncStream(FFile)) {
            std::fclose(FFile);
            FFile = nullptr;
            throw TProductionRefusal("Soubor " + path + " nelze zapsat");
        }
    }
}

TProductionLog::~TProductionLog()
{
    if (FFile != nullptr)
        std::fclose(FFile);
}

// The mutex keeps the threads of other kits from moving the end of the file between measuring it
// and writing, which would make the cut after a failure fall in the wrong place.
void TProductionLog::Append(const TChipRecord& record)
{
    const std::string line = CsvLine(record);
    const std::lock_guard lock(FMutex);
    std::fseek(FFile, 0, SEEK_END);
    const long end = std::ftell(FFile);
    if (std::fwrite(line.data(), 1, line.size(), FFile) == line.size() && SyncStream(FFile))
        return;
    // A full disk may have taken part of the line: the log ends with its
    // last whole record.
    if (end >= 0)
        TruncateFile(FFile, end);
    throw TProductionFileError("Soubor " + FPath + " nelze zapsat");
}

namespace {

// Compares the files and not the spelling of their paths. A comparison that fails, for example on
// a missing file, counts as different.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(Utf8FileSystemPath(a), Utf8FileSystemPath(b), error) && !error;
}

bool IsStateFile(const std::string& path)
{
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr)
        return false;
    char head[sizeof kStateMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head - 1, file);
    std::fclose(file);
    return got == sizeof head - 1 && std::string_view(head, got) == kStateMagic;
}

} // namespace

// The paths are checked before anything is opened, because opening the log creates it and puts a
// header into an empty file. The log comes before the counter: the counter takes no file lock, and
// the lock on the log is what keeps a second run away from the state file.
TProductionFiles OpenProductionFiles(const std::string& logPath, const std::optional<TSerialFormat>& serial,
                                     const std::string& imagePath)
{
    const std::string statePath = SerialStatePath(logPath);
    if (SameFile(logPath, imagePath))
        throw TProductionRefusal("Záznam --log " + logPath + " je soubor s programem");
    if (IsStateFile(logPath))
        throw TProductionRefusal("Záznam --log " + logPath + " je stavový soubor sériových čísel");
    if (serial && SameFile(statePath, imagePath))
        throw TProductionRefusal("Stavový soubor " + statePath + " je soubor s programem");
    TProductionFiles files;
    files.log = std::make_unique<TProductionLog>(logPath, serial ? statePath : std::string());
    if (serial)
        files.counter = std::make_unique<TSerialCounter>(statePath, *serial);
    return files;
}

namespace {

// The line operations an identification ends with: the clock idle (break
// on), the processor running (RTS on), and the status read.
struct TLineProbe {
    const char* name;
    void (*run)(TSPort& port);
};

constexpr TLineProbe kLineProbes[] = {
    {"break (hodiny SCK)", [](TSPort& port) { port.SetBreak(true); }},
    {"RTS (reset)", [](TSPort& port) { port.SetRTS(true); }},
    {"stav CTS (data z procesoru)", [](TSPort& port) { port.GetModemStatus(); }},
};

// An observer's exception on its way out of a kit's loop, past the loop's
// own handlers; Run raises the original.
struct TObserverFailure {};

// The counter has no number left: past the chip's own failures, the kit's
// loop ends.
class TSerialUsedUp : public Exception {
public:
    using Exception::Exception;
};

} // namespace

// Stops at the first probe that leaves an error; an empty result means all passed. LastError is
// read straight after each operation, so the message names the one that failed. A full pass leaves
// break and RTS on.
std::string PortLineFailure(TSPort& port)
{
    for (const TLineProbe& probe : kLineProbes) {
        probe.run(port);
        if (const int error = port.LastError(); error != 0)
            return LineFailureMessage(port.DeviceName(), probe.name, error);
    }
    return {};
}

std::string LockUncertainWarning(const std::string& chip)
{
    return "Upozornění: zámek procesoru " + chip + " se zapisuje a čte podle nepotvrzených údajů";
}

struct TProductionLine::TKitState {
    bool delayNoticed = false;
};

TProductionLine::TProductionLine(const TMemoryStream& image, TProductionOptions options,
                                 IProductionObserver& observer)
    : FImage(image), FOptions(std::move(options)), FObserver(observer)
{
}

// The observer is called under FMutex, so calls from different kits do not overlap, and the
// callers can change FSummary inside the lambda. The first exception is kept for Run.
// TObserverFailure is no Exception, so it passes the handlers of ProgramChip and KitLoop and ends
// the kit's loop.
template <typename F> void TProductionLine::Report(F&& call)
{
    const std::lock_guard lock(FMutex);
    try {
        call(FObserver);
    } catch (...) {
        // What the observer raises (a closed standard output, say) ends the
        // whole line, not just this chip.
        if (!FObserverError)
            FObserverError = std::current_exception();
        FStop = true;
        for (const auto& halt : FHalts)
            halt->Raise();
        throw TObserverFailure{};
    }
}

// Keeps the first reason given, so a later failure does not hide the cause. FStop is what the
// loops look at between steps; the raised flags are the ones the kits themselves hold during a
// run.
void TProductionLine::Halt(const std::string& why)
{
    {
        const std::lock_guard lock(FMutex);
        if (FSummary.stopped.empty())
            FSummary.stopped = why;
    }
    FStop = true;
    for (const auto& halt : FHalts)
        halt->Raise();
}

// Once every chip of --count is claimed no kit gets another one: a kit
// still waiting for a chip (or for its last one to be taken out) ends, rather
// than waiting for a chip the operator will not bring.
bool TProductionLine::Stopping()
{
    if (FStop.load())
        return true;
    const std::lock_guard lock(FMutex);
    return FOptions.count && FClaimed >= *FOptions.count;
}

// The test and the increment share one lock, so two kits cannot both take the last chip of the
// count. A claim is not given back when the chip fails: failures count towards the total.
bool TProductionLine::ClaimChip()
{
    const std::lock_guard lock(FMutex);
    if (FStop || (FOptions.count && FClaimed >= *FOptions.count))
        return false;
    ++FClaimed;
    return true;
}

// Makes one attempt on the chip. Its failures become a result in the record, while a used-up
// counter and a throwing observer leave as exceptions.
TChipRecord TProductionLine::ProgramChip(const TProductionKit& slot, bool& used)
{
    TLORMAKITInterface& kit = *slot.kit;
    IClock& clock = kit.Clock();
    const std::int64_t start = clock.Counter();
    TChipRecord record;
    record.time = FOptions.now ? FOptions.now() : std::string();
    record.port = slot.port;
    record.chip = kit.ProcessorName();

    // Each chip gets its own copy, because PlaceSerial changes the image and FImage is shared by
    // all the kits.
    TMemoryStream image;
    image.Write(FImage.Memory(), static_cast<std::size_t>(FImage.Size()));
    image.SetPosition(0);
    std::optional<std::uint64_t> reserved;
    used = false; // the chip verified (with its number, if any)
    try {
        if (FOptions.serial && FOptions.counter != nullptr) {
            // A chip too small for the number gets none, and no number is
            // spent on it.
            CheckSerialFits(*FOptions.serial, kit.ProcessorName(), kit.FlashSize());
            // A counter that cannot hand out a number ends the kit's loop
            // (the caller reports it): no chip is touched without its number.
            try {
                reserved = FOptions.counter->Reserve();
            } catch (const TProductionFileError&) {
                // Passed on unchanged so that the handler below halts the whole line; as
                // TSerialUsedUp it would end only this kit's loop.
                throw;
            } catch (const Exception& e) {
                throw TSerialUsedUp(e.Message());
            }
            PlaceSerial(image, *FOptions.serial, *reserved);
            record.serial = reserved;
        }
        // Taken after the serial number is placed, so with serial numbers the hash differs from
        // chip to chip and is not that of the program file.
        record.sha256 = Sha256Hex(image.Memory(), static_cast<std::size_t>(image.Size()));
        TProgrammingSession session(kit);
        TSilentObserver quiet;
        session.CheckImage(image);
        const TRunResult run = session.Run(image, true, quiet);
        record.chip = kit.ProcessorName();
        if (run.outcome != TRunOutcome::Ok) {
            // The verification's Programming Enable ran in the phase of the
            // chip identified at the start: no 0x69 there means the chip
            // was taken out or lost contact during the run.
            const bool answered = kit.LastEnableAnswer() == kEnableAnswer;
            record.result = answered ? TChipResult::WriteError : TChipResult::NotAnswering;
            if (!answered)
                record.detail = "Procesor neodpovídá";
            else if (run.mismatchAddress >= 0)
                record.detail = "obsah se liší na adrese " + Hex(static_cast<std::uint64_t>(run.mismatchAddress), 4) +
                                ": soubor " + Hex(run.expected, 2) + ", procesor " + Hex(run.actual, 2);
        } else {
            // Set before the report and the lock, because the chip now carries the number. Even
            // when Lock fails and the result becomes WriteError, the number must be confirmed and
            // not released.
            used = true;
            Report([&](IProductionObserver& o) { o.ChipVerified(slot.port, reserved); });
            if (FOptions.lockMode)
                session.Lock(*FOptions.lockMode);
        }
    } catch (const TInterrupted& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::Interrupted;
        record.detail = e.Message();
    } catch (const TProductionFileError& e) {
        // The state cannot be written: the line stops before this chip is
        // touched.
        Halt(e.Message());
        record.result = TChipResult::Interrupted;
        record.detail = e.Message();
    } catch (const TSerialUsedUp&) {
        throw;
    } catch (const Exception& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::WriteError;
        record.detail = e.Message();
    }
    // The number of a chip that did not verify becomes free for another one. An observer's
    // exception from ChipVerified skips this step, and the number stays reserved in the state
    // file.
    if (reserved && !used) {
        try {
            FOptions.counter->Release(*reserved);
        } catch (const TProductionFileError& e) {
            Halt(e.Message());
        }
    }
    record.durationMs = ElapsedMs(clock, start);
    return record;
}

// The record goes into the log before the chip counts as done; then a number
// that went into a verified chip is marked used. When either cannot be
// written, the line stops.
void TProductionLine::Finish(const TProductionKit& slot, const TChipRecord& record, bool used)
{
    if (FOptions.log != nullptr) {
        try {
            FOptions.log->Append(record);
        } catch (const TProductionFileError& e) {
            Halt(e.Message());
            Report([&](IProductionObserver& o) { o.RecordNotLogged(record, e.Message()); });
        }
    }
    // Reached also after a failed Append, since the chip carries the number whether or not it was
    // logged.
    if (used && record.serial && FOptions.counter != nullptr) {
        try {
            FOptions.counter->Confirm(*record.serial);
        } catch (const TProductionFileError& e) {
            Halt(e.Message() + "; procesor " + record.chip + " na " + slot.port + " nese číslo " +
                 std::to_string(*record.serial) + ", které se už nesmí použít");
        }
    }
}

namespace {

// Nothing answers: a port whose lines fail would look the same for ever, so
// that ends the kit's loop naming the operation.
void RequireWorkingLines(TLORMAKITInterface& kit)
{
    if (kit.EnableAnswered())
        return;
    const std::string failure = PortLineFailure(kit.Port());
    if (!failure.empty())
        throw Exception(failure);
}

} // namespace

// Polls until a chip is in the kit (present) or out of it; false when the
// loop is to end instead.
bool TProductionLine::WaitForChip(const TProductionKit& slot, TKitState& state, bool present)
{
    TLORMAKITInterface& kit = *slot.kit;
    const auto wanted = [&]() {
        if (ChipUsable(kit.Presence()) == present)
            return true;
        RequireWorkingLines(kit);
        if (present && kit.Presence() == TChipPresence::UnknownAnswering && !state.delayNoticed) {
            // A chip answers, but with a signature no chip has: the bits are
            // probably read too early.
            state.delayNoticed = true;
            Report([&](IProductionObserver& o) {
                o.Notice(slot.port + ": procesor odpovídá, ale jeho podpis " + kit.ProcessorName() +
                         " neznám; Prodleva je možná příliš krátká (kavro-cli doctor)");
            });
        }
        return false;
    };
    // The condition is tested before Stopping, so a chip already in place gives true even while
    // the line stops; ClaimChip then refuses it.
    while (!wanted()) {
        if (Stopping())
            return false;
        kit.Clock().SleepMs(kChipPollMs);
        kit.Reidentify();
    }
    return true;
}

// Serves one kit until the line stops, the count is reached or the kit fails. A failure of the kit
// is reported and ends this loop alone, while the others go on. Exceptions of other types reach
// the thread body in Run, which halts the line.
void TProductionLine::KitLoop(const TProductionKit& slot, TKitState& state)
{
    TLORMAKITInterface& kit = *slot.kit;
    try {
        for (;;) {
            // Waiting for a chip: an interrupt here is a clean end.
            if (!ChipUsable(kit.Presence())) {
                RequireWorkingLines(kit);
                Report([&](IProductionObserver& o) { o.Waiting(slot.port); });
                if (!WaitForChip(slot, state, true))
                    return;
            }
            if (!ClaimChip())
                return;
            Report([&](IProductionObserver& o) { o.ChipFound(slot.port, kit.ProcessorName(), kit.Presence() == TChipPresence::LockedHidden);
            });
            bool verified = false;
            const TChipRecord record = ProgramChip(slot, verified);
            Finish(slot, record, verified);
            if (FOptions.lockMode && record.result == TChipResult::Ok && kit.LockUncertain()) {
                bool first = false;
                {
                    // The flag is tested and set under the lock, so one kit gives the notice for
                    // all. The lock ends before Report, which takes the same mutex.
                    const std::lock_guard lock(FMutex);
                    first = !FLockNoticed;
                    FLockNoticed = true;
                }
                if (first)
                    Report([&](IProductionObserver& o) { o.Notice(LockUncertainWarning(record.chip)); });
            }
            bool done = false;
            // Counted inside Report because that holds the lock guarding FSummary. Any result but
            // Ok counts as failed, so an interrupted chip adds to both failed and interrupted.
            Report([&](IProductionObserver& o) {
                (record.result == TChipResult::Ok ? FSummary.ok : FSummary.failed) += 1;
                o.ChipDone(record);
                if (record.result == TChipResult::Interrupted) {
                    ++FSummary.interrupted;
                    FStop = true;
                }
                done = FStop || (FOptions.count && FSummary.ok + FSummary.failed >= *FOptions.count);
            });
            if (done)
                return;
            Report([&](IProductionObserver& o) { o.WaitingForRemoval(slot.port); });
            if (!WaitForChip(slot, state, false))
                return;
        }
    } catch (const TInterrupted&) {
        kit.SetResetLine(true);
    } catch (const Exception& e) {
        Report([&](IProductionObserver& o) {
            FSummary.kitFailed = true;
            o.KitFailed(slot.port, e.Message());
        });
    }
}

// The numbers are forgotten only after all their records are written. A failure in between leaves
// them in the state, so a later run may log some twice but loses none.
void TProductionLine::LogSkipped()
{
    // Without a log they stay reserved in the state: never handed out, and
    // still to be accounted for.
    TSerialCounter* counter = FOptions.counter;
    if (counter == nullptr || FOptions.log == nullptr || counter->Skipped().empty())
        return;
    for (const std::uint64_t number : counter->Skipped()) {
        TChipRecord record;
        record.time = FOptions.now ? FOptions.now() : std::string();
        record.serial = number;
        record.result = TChipResult::Skipped;
        FOptions.log->Append(record);
    }
    counter->ForgetSkipped();
}

// Returns the summary after all threads have ended, or throws. The summary, the claim count and
// the stop flag are not reset here, so a second call would go on from the values of the first.
TProductionSummary TProductionLine::Run(const std::vector<TProductionKit>& kits)
{
    LogSkipped();
    std::vector<TKitState> states(kits.size());
    std::vector<std::exception_ptr> errors(kits.size());
    std::vector<std::thread> threads;
    // With the room reserved, adding a started thread needs no memory; a std::thread destroyed
    // while still joinable would end the program.
    threads.reserve(kits.size());
    // Each kit stops on its own interrupt flag and on the line's halt.
    std::vector<const TInterruptFlag*> ownFlags;
    // The list is complete before the first thread starts and unchanged until all are joined,
    // which lets Halt walk it without the lock.
    FHalts.clear();
    for (const TProductionKit& slot : kits) {
        ownFlags.push_back(slot.kit->InterruptFlag());
        FHalts.push_back(std::make_unique<TInterruptFlag>(ownFlags.back()));
        slot.kit->SetInterruptFlag(FHalts.back().get());
    }
    std::string notStarted;
    for (std::size_t k = 0; k < kits.size(); ++k) {
        std::function<void()> body = [this, &kits, &states, &errors, k]() {
            try {
                KitLoop(kits[k], states[k]);
            } catch (...) {
                errors[k] = std::current_exception();
                Halt(std::string());
            }
        };
        try {
            threads.push_back(FOptions.startThread ? FOptions.startThread(std::move(body))
                                                   : std::thread(std::move(body)));
        } catch (const std::exception& e) {
            // Short of memory or threads: the kits already running stop, and
            // the run ends with the reason.
            notStarted = "Pro sadu " + kits[k].port + " nelze spustit vlákno (" + e.what() + ")";
            Halt(notStarted);
            break;
        }
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    // The kits get their own flags back before FHalts is cleared; otherwise they would point to
    // destroyed ones.
    for (std::size_t k = 0; k < kits.size(); ++k)
        kits[k].kit->SetInterruptFlag(ownFlags[k]);
    FHalts.clear();
    // The observer's exception goes first, because the thread errors may then hold
    // TObserverFailure, which only marks that Report threw and tells the caller nothing.
    if (FObserverError)
        std::rethrow_exception(FObserverError);
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    if (!notStarted.empty())
        throw Exception(notStarted);
    return FSummary;
}

} // namespace kavro
