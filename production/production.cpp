#include "production/production.h"

#include <array>
#include <chrono>
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/clock.h"
#include "core/csv.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "util/durable_file.h"
#include "session/programming_session.h"
#include "util/sha256.h"

namespace kavro {

namespace {

constexpr std::uint32_t kImageLimit = 0x10000;
constexpr char kStateMagic[] = "kavro-serial 1";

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

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string TwoDigits(unsigned value)
{
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::int64_t ElapsedMs(IClock& clock, std::int64_t start)
{
    return (clock.Counter() - start) * 1000 / clock.Frequency();
}

} // namespace

std::uint64_t TSerialFormat::Maximum() const
{
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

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

void PlaceSerial(TMemoryStream& image, const TSerialFormat& format, std::uint64_t value)
{
    const std::int64_t end = static_cast<std::int64_t>(format.address) + format.bytes;
    const std::int64_t oldSize = image.Size();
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

std::string SerialStatePath(const std::string& logPath)
{
    return logPath + ".serial";
}

TSerialCounter::TSerialCounter(std::string statePath, const TSerialFormat& format)
    : FPath(std::move(statePath)), FFormat(format), FNext(format.start)
{
    std::ifstream file(FPath, std::ios::binary);
    if (!file)
        return;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto broken = [this]() { return Exception("Stavový soubor " + FPath + " je poškozen"); };
    std::vector<std::string_view> lines = Split(text, '\n');
    if (lines.empty() || lines.front() != kStateMagic)
        throw broken();
    bool haveNext = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        const std::size_t space = lines[i].find(' ');
        if (space == std::string_view::npos)
            throw broken();
        const std::string_view key = lines[i].substr(0, space);
        const auto value = ParseNumber(lines[i].substr(space + 1));
        if (!value)
            throw broken();
        if (key == "next") {
            FNext = *value;
            haveNext = true;
        } else if (key == "used-up") {
            FUsedUp = *value != 0;
        } else if (key == "free") {
            FFree.insert(*value);
        } else if (key == "reserved") {
            // Its chip may carry it: it is never handed out again. A number
            // below FNext is already out of the way; nothing more to do.
        } else {
            throw broken();
        }
    }
    if (!haveNext)
        throw broken();
}

std::string TSerialCounter::StateText() const
{
    std::string text = std::string(kStateMagic) + "\n";
    text += "next " + std::to_string(FNext) + "\n";
    for (const std::uint64_t number : FFree)
        text += "free " + std::to_string(number) + "\n";
    for (const std::uint64_t number : FReserved)
        text += "reserved " + std::to_string(number) + "\n";
    if (FUsedUp)
        text += "used-up 1\n";
    return text;
}

void TSerialCounter::Save() const
{
    WriteFileAtomically(FPath, StateText());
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
    FReserved.erase(number);
    FFree.insert(number);
    Save();
}

const char* ChipResultText(TChipResult result)
{
    struct TEntry {
        TChipResult result;
        const char* text;
    };
    static constexpr std::array<TEntry, 4> kTexts{{
        {TChipResult::Ok, "ok"},
        {TChipResult::WriteError, "chyba zápisu"},
        {TChipResult::Interrupted, "přerušeno"},
        {TChipResult::NotAnswering, "neodpovídá"},
    }};
    for (const TEntry& entry : kTexts)
        if (entry.result == result)
            return entry.text;
    return "";
}

const char kLogHeader[] = "čas,port,procesor,sha256,sériové číslo,výsledek,ms";

std::string CsvLine(const TChipRecord& record)
{
    return CsvField(record.time) + "," + CsvField(record.port) + "," + CsvField(record.chip) + "," + record.sha256 +
           "," + (record.serial ? std::to_string(*record.serial) : std::string()) + "," +
           ChipResultText(record.result) + "," + std::to_string(record.durationMs) + "\n";
}

std::string IsoTimeNow()
{
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    const auto second = static_cast<unsigned>(rest);
    return std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day) + "T" + TwoDigits(second / 3600) +
           ":" + TwoDigits(second / 60 % 60) + ":" + TwoDigits(second % 60) + "Z";
}

TProductionLog::TProductionLog(const std::string& path) : FPath(path)
{
    FFile = std::fopen(path.c_str(), "ab");
    if (FFile == nullptr)
        throw Exception("Soubor " + path + " nelze otevřít pro zápis");
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0 && !error) {
        const std::string header = std::string(kLogHeader) + "\n";
        std::fwrite(header.data(), 1, header.size(), FFile);
        SyncStream(FFile);
    }
}

TProductionLog::~TProductionLog()
{
    if (FFile != nullptr)
        std::fclose(FFile);
}

void TProductionLog::Append(const TChipRecord& record)
{
    const std::string line = CsvLine(record);
    const std::lock_guard lock(FMutex);
    if (std::fwrite(line.data(), 1, line.size(), FFile) != line.size() || !SyncStream(FFile))
        throw Exception("Soubor " + FPath + " nelze zapsat");
}

TProductionLine::TProductionLine(const TMemoryStream& image, TProductionOptions options,
                                 IProductionObserver& observer)
    : FImage(image), FOptions(std::move(options)), FObserver(observer)
{
}

template <typename F> void TProductionLine::Report(F&& call)
{
    const std::lock_guard lock(FMutex);
    call(FObserver);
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

bool TProductionLine::ClaimChip()
{
    const std::lock_guard lock(FMutex);
    if (FStop || (FOptions.count && FClaimed >= *FOptions.count))
        return false;
    ++FClaimed;
    return true;
}

TChipRecord TProductionLine::ProgramChip(const TProductionKit& slot)
{
    TLORMAKITInterface& kit = *slot.kit;
    IClock& clock = kit.Clock();
    const std::int64_t start = clock.Counter();
    TChipRecord record;
    record.time = FOptions.now ? FOptions.now() : std::string();
    record.port = slot.port;
    record.chip = kit.ProcessorName();

    TMemoryStream image;
    image.Write(FImage.Memory(), static_cast<std::size_t>(FImage.Size()));
    image.SetPosition(0);
    // A counter that cannot hand out a number ends the kit's loop (the
    // caller reports it): no chip is touched without its number.
    std::optional<std::uint64_t> reserved;
    if (FOptions.serial && FOptions.counter != nullptr) {
        reserved = FOptions.counter->Reserve();
        PlaceSerial(image, *FOptions.serial, *reserved);
        record.serial = reserved;
    }
    record.sha256 = Sha256Hex(image.Memory(), static_cast<std::size_t>(image.Size()));
    bool used = false; // the number went into a verified chip
    try {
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
            record.detail = answered ? StatusText(OutcomeStatus(run.outcome)) : std::string("Procesor neodpovídá");
        } else {
            Report([&](IProductionObserver& o) { o.ChipVerified(slot.port, reserved); });
            if (reserved)
                FOptions.counter->Confirm(*reserved);
            used = true;
            if (FOptions.lockMode)
                session.Lock(*FOptions.lockMode);
        }
    } catch (const TInterrupted& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::Interrupted;
        record.detail = e.Message();
    } catch (const Exception& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::WriteError;
        record.detail = e.Message();
    }
    if (reserved && !used)
        FOptions.counter->Release(*reserved);
    record.durationMs = ElapsedMs(clock, start);
    return record;
}

void TProductionLine::KitLoop(const TProductionKit& slot)
{
    TLORMAKITInterface& kit = *slot.kit;
    try {
        for (;;) {
            // Waiting for a chip: an interrupt here is a clean end.
            if (!ChipUsable(kit.Presence())) {
                Report([&](IProductionObserver& o) { o.Waiting(slot.port); });
                do {
                    if (Stopping())
                        return;
                    kit.Clock().SleepMs(kChipPollMs);
                    kit.Reidentify();
                } while (!ChipUsable(kit.Presence()));
            }
            if (!ClaimChip())
                return;
            Report([&](IProductionObserver& o) {
                o.ChipFound(slot.port, kit.ProcessorName(), kit.Presence() == TChipPresence::LockedHidden);
            });
            const TChipRecord record = ProgramChip(slot);
            if (FOptions.log != nullptr)
                FOptions.log->Append(record);
            bool done = false;
            {
                const std::lock_guard lock(FMutex);
                (record.result == TChipResult::Ok ? FSummary.ok : FSummary.failed) += 1;
                FObserver.ChipDone(record);
                if (record.result == TChipResult::Interrupted) {
                    ++FSummary.interrupted;
                    FStop = true;
                }
                done = FStop || (FOptions.count && FSummary.ok + FSummary.failed >= *FOptions.count);
            }
            if (done)
                return;
            Report([&](IProductionObserver& o) { o.WaitingForRemoval(slot.port); });
            do {
                if (Stopping())
                    return;
                kit.Clock().SleepMs(kChipPollMs);
                kit.Reidentify();
            } while (ChipUsable(kit.Presence()));
        }
    } catch (const TInterrupted&) {
        kit.SetResetLine(true);
    } catch (const Exception& e) {
        const std::lock_guard lock(FMutex);
        FSummary.kitFailed = true;
        FObserver.KitFailed(slot.port, e.Message());
    }
}

TProductionSummary TProductionLine::Run(const std::vector<TProductionKit>& kits)
{
    std::vector<std::exception_ptr> errors(kits.size());
    std::vector<std::thread> threads;
    threads.reserve(kits.size());
    for (std::size_t k = 0; k < kits.size(); ++k) {
        threads.emplace_back([this, &kits, &errors, k]() {
            try {
                KitLoop(kits[k]);
            } catch (...) {
                errors[k] = std::current_exception();
                FStop = true;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return FSummary;
}

} // namespace kavro
