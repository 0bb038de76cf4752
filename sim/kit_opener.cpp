// Opens the simulated kits behind the "sim:" paths from their text.
#include "sim/sim_kit.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/exception.h"
#include "sim/adapter_model.h"

namespace kavro::sim {

// Turns a kit text into serial lines: the chip name up to the first comma, then key=value options.
// The options are parsed before the name is looked up, so a bad option is reported ahead of an
// unknown chip. File paths are probed before a kit is built, and the finished kit or empty socket
// leaves through BehindAdapter with the chosen profile. A refused text ends in a null pointer,
// with the reason stored if the caller passed a string for it.
std::uint32_t TNoChipKit::GetModemStatus()
{
    return FMiso ? 0 : kModemStatusCtsOn;
}

namespace {

// What the options of a "sim:" text ask for.
struct TKitOptions {
    std::string FlashPath;
    std::string EepromPath;
    std::int64_t OscillatorHz = kDefaultOscillatorHz;
    unsigned LockMode = 1;
    std::uint32_t SwapFalls = 0;
    std::uint32_t SwapAbsent = 0;
    std::uint32_t WriteCycleUs = 0; // 0: the model's
    const TAdapterProfile* Adapter = nullptr;
};

// Takes the whole value or nothing: from_chars must stop exactly at the end, so "12x", "+5" and an
// empty value are refused, and a number too large for T comes back as an error code. On refusal
// the result keeps its earlier value, so the option's default survives.
template <typename T>
bool ParseNumber(std::string_view value, T& result, T min, T max)
{
    T number{};
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() || number < min || number > max)
        return false;
    result = number;
    return true;
}

bool ParsePath(std::string_view value, std::string& result)
{
    if (value.empty())
        return false;
    result = value;
    return true;
}

// One option: its key and how its value is taken; false refuses the text.
struct TKitOption {
    std::string_view Key;
    bool (*Parse)(std::string_view value, TKitOptions& options);
};

// The order of the rows is also the order in which the refusal of an unknown option lists the
// known keys.
constexpr TKitOption kKitOptions[] = {
    {"flash", [](std::string_view v, TKitOptions& o) { return ParsePath(v, o.FlashPath); }},
    {"eeprom", [](std::string_view v, TKitOptions& o) { return ParsePath(v, o.EepromPath); }},
    {"osc",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::int64_t>(v, o.OscillatorHz, 1, kMaxOscillatorHz);
     }},
    {"lock", [](std::string_view v, TKitOptions& o) { return ParseNumber<unsigned>(v, o.LockMode, 1, 4); }},
    {"swap",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::uint32_t>(v, o.SwapFalls, 1, std::numeric_limits<std::uint32_t>::max());
     }},
    {"absent",
     [](std::string_view v, TKitOptions& o) {
         return ParseNumber<std::uint32_t>(v, o.SwapAbsent, 0, std::numeric_limits<std::uint32_t>::max());
     }},
    {"cycle",
     [](std::string_view v, TKitOptions& o) { return ParseNumber<std::uint32_t>(v, o.WriteCycleUs, 1, 1'000'000); }},
    {"adapter",
     [](std::string_view v, TKitOptions& o) {
         o.Adapter = FindAdapterProfile(v);
         return o.Adapter != nullptr;
     }},
};

// Why the options cannot be taken, as the port's message goes on; empty
// when they can.
std::string ParseOptions(std::string_view text, TKitOptions& options)
{
    // start stands on a comma at the top of each round, because the text is either empty or begins
    // with the comma that ended the name. For ",osc=12,lock=2" the first round takes positions 1
    // to 6 and moves start to the comma at 7; the second finds no further comma and ends at the
    // size, 14. A trailing comma yields an empty option, which is refused as unknown.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(',', start + 1), text.size());
        const std::string_view option = text.substr(start + 1, end - start - 1);
        start = end;
        const std::size_t equals = option.find('=');
        // Without an equals sign the whole option becomes the key, so a bare "osc" is recognised
        // and then refused for its value, not as an unknown option.
        const std::string_view key = option.substr(0, equals);
        const auto known = std::find_if(std::begin(kKitOptions), std::end(kKitOptions),
                                        [&](const TKitOption& o) { return o.Key == key; });
        if (known == std::end(kKitOptions)) {
            std::string keys;
            for (const TKitOption& o : kKitOptions)
                keys += (keys.empty() ? "" : ", ") + std::string(o.Key);
            return "simulovaná sada nezná volbu „" + std::string(option) + "“ (zná " + keys + ")";
        }
        // Only the first equals sign splits, so a path may contain more of them. A repeated option
        // overwrites the earlier value.
        if (equals == std::string_view::npos || !known->Parse(option.substr(equals + 1), options))
            return "chybná hodnota volby " + std::string(key) + " simulované sady";
    }
    return {};
}

std::unique_ptr<ISerialLines> Refuse(std::string* refusal, std::string reason)
{
    if (refusal != nullptr)
        *refusal = std::move(reason);
    return nullptr;
}

std::string ChipNames()
{
    std::string names;
    for (const TChipModel& chip : ChipModels())
        names += (names.empty() ? "" : ", ") + std::string(chip.Name);
    return names;
}

// The file's folder exists and the file can be written there: an existing
// file opens for writing, and the temporary file of a save can be created.
bool CanPersistTo(const std::string& path)
{
    namespace fs = std::filesystem;
    // The error_code overloads keep a file system failure from throwing: it becomes a plain false.
    std::error_code error;
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        return false;
    // A missing file is no error here; error is set only when the state of the path cannot be
    // determined.
    const bool exists = fs::exists(file, error);
    if (error || (exists && fs::is_directory(file, error)))
        return false;
    // Append mode opens without truncating, so the probe leaves the existing content alone.
    if (exists && !std::ofstream(path, std::ios::binary | std::ios::app))
        return false;
    // SaveMemory builds the same temporary name, so this tries exactly the file a later save has
    // to create.
    const std::string temporary = path + ".tmp";
    const bool hadTemporary = fs::exists(temporary, error);
    if (!std::ofstream(temporary, std::ios::binary | std::ios::app))
        return false;
    // Only a file the probe itself created is removed; one that was there before stays.
    if (!hadTemporary)
        fs::remove(temporary, error);
    return true;
}

} // namespace

std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock)
{
    return OpenSimulatedKit(kitText, clock, nullptr);
}

std::unique_ptr<ISerialLines> OpenSimulatedKit(const std::string& kitText, IClock& clock, std::string* refusal)
{
    const std::string_view text(kitText);
    const std::size_t nameEnd = std::min(text.find(','), text.size());
    const std::string_view name = text.substr(0, nameEnd);
    TKitOptions options;
    // The remainder starts at the comma itself, as ParseOptions expects, or is empty when the text
    // is a name alone.
    if (const std::string reason = ParseOptions(text.substr(nameEnd), options); !reason.empty())
        return Refuse(refusal, reason);

    if (NamesEqual(name, "none"))
        return BehindAdapter(std::make_unique<TNoChipKit>(true), options.Adapter, clock);
    if (NamesEqual(name, "none0"))
        return BehindAdapter(std::make_unique<TNoChipKit>(false), options.Adapter, clock);
    const TChipModel* chip = FindChipModel(name);
    if (!chip)
        return Refuse(refusal, "simulovaný procesor " + std::string(name) + " neexistuje (jsou " + ChipNames() +
                                   ", none a none0)");
    if (!options.EepromPath.empty() && chip->EepromSize == 0)
        return Refuse(refusal, "procesor " + std::string(chip->Name) + " nemá datovou EEPROM");
    for (const std::string* path : {&options.FlashPath, &options.EepromPath})
        if (!path->empty() && !CanPersistTo(*path))
            return Refuse(refusal, "soubor " + *path + " nelze zapsat");

    auto kit = std::make_unique<TSimKit>(*chip, clock, options.OscillatorHz);
    kit->SetLockMode(options.LockMode);
    // Zero can mean "keep the model's cycle" because the option's smallest accepted value is 1.
    if (options.WriteCycleUs != 0)
        kit->SetWriteCycleUs(options.WriteCycleUs);
    kit->SetAutoSwap(options.SwapFalls, options.SwapAbsent);
    // Attaching a file loads it if it exists, and a failed load throws; the caller gets that
    // message as a refusal instead of an exception.
    try {
        if (!options.FlashPath.empty())
            kit->PersistFlash(options.FlashPath);
        if (!options.EepromPath.empty())
            kit->PersistEeprom(options.EepromPath);
    } catch (const Exception& e) {
        return Refuse(refusal, e.Message());
    }
    return BehindAdapter(std::move(kit), options.Adapter, clock);
}

} // namespace kavro::sim
