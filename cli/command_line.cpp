#include "cli/command_line.h"

#include <algorithm>

#include "core/exception.h"
#include "link/kit_interface.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

std::int32_t ParseNumber(std::string_view option, const std::string& text)
{
    const auto value = ParseSettingsInteger(text);
    if (!value)
        throw TUsageError{"Neplatné číslo u volby " + std::string(option) + ": " + text};
    return *value;
}

// A number the kit checks itself (a delay): its refusal is a usage error.
std::int32_t ParseCheckedNumber(std::string_view option, const std::string& text,
                                std::uint32_t (*check)(std::int64_t value))
{
    const std::int32_t value = ParseNumber(option, text);
    try {
        check(value);
    } catch (const Exception& e) {
        throw TUsageError{e.Message()};
    }
    return value;
}

// A further kit: the one --port or --device names.
void AddKit(TCommandLine& line, std::optional<std::int32_t> port, std::optional<std::string> device)
{
    TKitOptions& kit = line.kits.emplace_back();
    kit.port = port;
    kit.device = std::move(device);
    if (line.kits.size() > 1)
        line.given |= kScopeSeveralKits;
}

constexpr TOptionRow kOptions[] = {
    {"--port", "N", "sériový port COMN místo hodnoty \"Port\"", kEveryCommand,
     [](TCommandLine& line, const std::string& value) {
         line.kit.port = ParseNumber("--port", value);
         AddKit(line, line.kit.port, std::nullopt);
     }},
    {"--device", "CESTA",
     "otevře zařízení CESTA (nebo sim:PROCESOR) místo COMN\n"
     "(u produce lze --port a --device opakovat: jedna smyčka na sadu)",
     kEveryCommand,
     [](TCommandLine& line, const std::string& value) {
         if (value.empty())
             throw TUsageError{"Volba --device potřebuje cestu k zařízení"};
         line.kit.device = value;
         AddKit(line, std::nullopt, value);
     }},
    {"--delay", "US", "délka fáze bitu v mikrosekundách místo hodnoty \"Prodleva\"", kEveryCommand,
     [](TCommandLine& line, const std::string& value) {
         line.kit.delay = ParseCheckedNumber("--delay", value, CheckedDelay);
     }},
    {"--read-delay", "US", "čekání před čtením datového vstupu místo \"ProdlevaCteni\"", kEveryCommand,
     [](TCommandLine& line, const std::string& value) {
         line.kit.readDelay = ParseCheckedNumber("--read-delay", value, CheckedReadDelay);
     }},
    {"--chip", "PROCESOR", "procesor bez podpisu ({named}) místo hodnoty \"Procesor\"", kEveryCommand,
     [](TCommandLine& line, const std::string& value) { line.kit.chip = value; }},
    {"--fast", "", "rychlý režim ({fast}) místo hodnoty \"Rychle\"", kEveryCommand,
     [](TCommandLine& line, const std::string&) { line.kit.fast = true; }},
    {"--no-verify", "", "zápis bez verifikace", kEveryCommand,
     [](TCommandLine& line, const std::string&) { line.verify = false; }},
    {"--hold-reset", "", "po skončení nechá procesor v resetu (jinak běží)", kEveryCommand,
     [](TCommandLine& line, const std::string&) { line.kit.holdReset = true; }},
    {"--size", "N", "jen prvních N bajtů paměti Flash (read, blank)", kScopeSize,
     [](TCommandLine& line, const std::string& value) {
         const std::int32_t size = ParseNumber("--size", value);
         if (size < 0 || size > 0x10000)
             throw TUsageError{"Neplatná velikost: " + std::to_string(size)};
         line.size = size;
     }},
    {"--lock", "REŽIM", "po ověřeném zápisu nastaví zámek (write, produce)", kScopeLock,
     [](TCommandLine& line, const std::string& value) { line.lockMode = ParseLockMode(value); }},
    {"--serial", "ADRESA:BAJTY:START[:KROK][:be|le]", "sériové číslo v každém procesoru (produce, vyžaduje --log)",
     kScopeSerial,
     [](TCommandLine& line, const std::string& value) {
         try {
             line.serial = ParseSerialFormat(value);
         } catch (const Exception& e) {
             throw TUsageError{e.Message()};
         }
     }},
    {"--log", "SOUBOR.csv", "záznam o každém procesoru (produce); stav čísel v SOUBOR.csv.serial", kScopeLog,
     [](TCommandLine& line, const std::string& value) { line.log = value; }},
    {"--count", "N", "skončí po N procesorech (produce)", kScopeCount,
     [](TCommandLine& line, const std::string& value) {
         const std::int32_t count = ParseNumber("--count", value);
         if (count < 1)
             throw TUsageError{"Neplatný počet: " + std::to_string(count)};
         line.count = count;
     }},
    // Told with the doctor command.
    {"--save", "", "", kScopeSave, [](TCommandLine& line, const std::string&) { line.save = true; }},
    {"--help", "", "", kEveryCommand, [](TCommandLine& line, const std::string&) { line.help = true; }},
    {"--version", "", "", kEveryCommand, [](TCommandLine& line, const std::string&) { line.version = true; }},
};

const TOptionRow* FindOption(std::string_view name)
{
    if (name == "-h")
        name = "--help";
    for (const TOptionRow& row : kOptions)
        if (row.name == name)
            return &row;
    return nullptr;
}

// Applies the option at args[i] (and its value, which may be the next
// argument: i then moves on to it).
void ApplyOption(TCommandLine& line, const std::vector<std::string>& args, std::size_t& i)
{
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
    }
    const TOptionRow* row = FindOption(name);
    if (row == nullptr)
        throw TUsageError{"Neznámá volba " + name};
    std::string value;
    if (row->value.empty()) {
        if (inlineValue)
            throw TUsageError{"Volba " + name + " nemá hodnotu"};
    } else if (inlineValue) {
        value = *inlineValue;
    } else {
        if (i + 1 >= args.size())
            throw TUsageError{"Volba " + name + " potřebuje hodnotu"};
        value = args[++i];
    }
    row->apply(line, value);
    line.given |= row->scope;
}

} // namespace

std::span<const TOptionRow> OptionTable()
{
    return kOptions;
}

int ParseLockMode(const std::string& text)
{
    const auto value = ParseSettingsInteger(text);
    if (!value || *value < 2 || *value > 4)
        throw TUsageError{"Neplatný režim zámku: " + text + " (2, 3 nebo 4)"};
    return *value;
}

TCommandLine ParseArguments(const std::vector<std::string>& args)
{
    TCommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            line.positional.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else
            ApplyOption(line, args, i);
    }
    for (TKitOptions& kit : line.kits) {
        kit.delay = line.kit.delay;
        kit.readDelay = line.kit.readDelay;
        kit.fast = line.kit.fast;
        kit.chip = line.kit.chip;
        kit.holdReset = line.kit.holdReset;
    }
    return line;
}

std::string UsageEntry(std::string_view left, std::string_view help, std::size_t width)
{
    std::string text = "  " + std::string(left);
    std::string_view rest = help;
    // Columns count characters, not the bytes of their UTF-8.
    const auto columns = static_cast<std::size_t>(
        std::count_if(left.begin(), left.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // A long left part puts the description on the next line.
    if (columns > width + 4)
        text += "\n" + std::string(width + 2, ' ');
    else
        text += std::string(width - std::min(width - 1, columns), ' ');
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        text += std::string(rest.substr(0, end)) + "\n" + std::string(width + 2, ' ');
        rest.remove_prefix(end + 1);
    }
    return text + std::string(rest) + "\n";
}

std::string OptionsUsage()
{
    constexpr std::size_t kWidth = 15;
    std::string text = "Volby:\n";
    for (const TOptionRow& row : kOptions) {
        if (row.help.empty())
            continue;
        const std::string left = row.value.empty() ? std::string(row.name)
                                                   : std::string(row.name) + " " + std::string(row.value);
        text += UsageEntry(left, row.help, kWidth);
    }
    return text + "  --help, --version\n" + UsageEntry("--", "konec voleb (další argumenty jsou příkaz a soubor)", kWidth);
}

} // namespace kavro
