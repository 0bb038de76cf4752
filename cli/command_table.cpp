#include "cli/command_table.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"
#include "link/chip_table.h"

namespace kavro {

namespace {

void ParseLockArgument(TCommandLine& line, const std::string& text)
{
    line.lockMode = ParseLockMode(text);
}

using enum TChipEffect;

constexpr TCommandRow kCommands[] = {
    {"identify", "identify",
     "vypíše \"Procesor: \" a název procesoru a \"Zámek: \" s režimem zámku", kEveryCommand, Unchanged,
     CommandIdentify},
    {"write", "write SOUBOR", "smaže, zapíše a ověří soubor BIN, HEX nebo S-record (bez --no-verify)", kScopeLock, Changes,
     CommandWrite, "soubor"},
    {"erase", "erase", "smaže paměť Flash (i zámek)", kEveryCommand, Changes, CommandErase},
    {"reset", "reset", "resetuje procesor", kEveryCommand, Unchanged, CommandReset},
    {"read", "read SOUBOR [--size N]", "přečte Flash do souboru (.hex jako Intel HEX, jinak binárně; - je\nstandardní výstup)", kScopeSize,
     Unchanged, CommandRead, "soubor"},
    {"lock", "lock REŽIM", "nastaví zámek 2, 3 nebo 4 a ověří ho", kEveryCommand, Changes, CommandLock, "režim",
     ParseLockArgument},
    {"verify", "verify SOUBOR", "jen porovná soubor s pamětí Flash (0 shoda, 1 rozdíl)", kEveryCommand, Unchanged,
     CommandVerify, "soubor"},
    {"blank", "blank [--size N]", "ověří, že je Flash prázdná (0 prázdná, 1 není)", kScopeSize, Unchanged,
     CommandBlank},
    {"produce", "produce SOUBOR", "výrobní linka: procesor za procesorem (smazání, zápis, verifikace)",
     kScopeLock | kScopeSerial | kScopeLog | kScopeCount | kScopeSeveralKits, Changes, CommandProduce, "soubor"},
    {"eeprom-read", "eeprom-read SOUBOR", "přečte datovou EEPROM ({eeprom}) do souboru BIN nebo HEX", kEveryCommand,
     Unchanged, CommandEepromRead, "soubor"},
    {"eeprom-write", "eeprom-write SOUBOR", "zapíše a ověří datovou EEPROM ({eeprom}), nejvýše {eepromKiB} KiB",
     kEveryCommand, Changes, CommandEepromWrite, "soubor"},
    {"doctor", "doctor [--save]",
     "prověří port, adaptér a procesor a doporučí Prodleva\n(--save ji uloží do nastavení)", kScopeSave, Unchanged,
     CommandDoctor},
    {"ports", "ports", "vypíše sériové porty s ovladačem, adaptérem a možností FTDI bit-bang", kEveryCommand,
     Unchanged, CommandPorts},
};

// "Volba --size", or what else the scope's bit stands for.
std::string ScopeSubject(TOptionScope bit)
{
    if (bit == kScopeSeveralKits)
        return "Více voleb --port a --device";
    for (const TOptionRow& row : OptionTable())
        if (row.scope == bit)
            return "Volba " + std::string(row.name);
    return "Volba";
}

// "read", "read a blank", "write, read a blank".
std::string CommandList(const std::vector<std::string_view>& names)
{
    std::string list(names.front());
    for (std::size_t k = 1; k < names.size(); ++k)
        list += (k + 1 == names.size() ? " a " : ", ") + std::string(names[k]);
    return list;
}

void CheckScope(TOptionScope bit, const TCommandRow& command)
{
    if (command.options & bit)
        return;
    std::vector<std::string_view> names;
    for (const TCommandRow& row : kCommands)
        if (row.options & bit)
            names.push_back(row.name);
    throw TUsageError{ScopeSubject(bit) + (names.size() > 1 ? " patří jen k příkazům " : " patří jen k příkazu ") +
                      CommandList(names)};
}

constexpr char kExitCodes[] =
    "Návratové kódy: 0 v pořádku, 1 chyba zápisu, rozdíl, neprázdná paměť, uzamčený procesor\n"
    "nebo procesor neodpovídá (u doctor: žádná prodleva nečetla spolehlivě), 2 chybné použití,\n"
    "soubor nebo procesor bez dané funkce, 3 sériový port nebo nastavení, "
#ifdef _WIN32
    // What stops a console program on Windows.
    "130 přerušeno\n"
    "klávesami Ctrl+C nebo Ctrl+Break, 129 zavřené okno konzole, 141 standardní výstup nelze zapsat.\n";
#else
    "128+N přerušeno\n"
    "signálem N (129 SIGHUP, 130 Ctrl+C, 143 SIGTERM), 141 standardní výstup nelze zapsat.\n";
#endif

} // namespace

std::span<const TCommandRow> CommandTable()
{
    return kCommands;
}

const TCommandRow* FindCommand(std::string_view name)
{
    for (const TCommandRow& row : kCommands)
        if (name == row.name)
            return &row;
    return nullptr;
}

void CheckOptionScopes(const TCommandLine& line, const TCommandRow& command)
{
    for (TOptionScope bit = 1; bit != 0; bit <<= 1)
        if (line.given & bit)
            CheckScope(bit, command);
    if (line.lockMode && command.run == CommandWrite && !line.verify)
        throw TUsageError{"Volba --lock potřebuje verifikaci (bez --no-verify)"};
    if (line.serial && !line.log)
        throw TUsageError{"Volba --serial potřebuje --log (stav čísel leží vedle záznamu)"};
}

std::string Usage()
{
    constexpr std::size_t kWidth = 22;
    std::string usage = "Použití: kavro-cli [VOLBY] PŘÍKAZ [ARG]\nPříkazy:\n";
    for (const TCommandRow& row : kCommands)
        usage += UsageEntry(row.usage, row.help, kWidth);
    usage += OptionsUsage() + kExitCodes;

    std::int32_t eepromBytes = 0;
    for (const TChipDescriptor& chip : ChipTable())
        eepromBytes = std::max(eepromBytes, chip.eepromSize);
    const std::pair<std::string_view, std::string> fields[] = {
        {"{eeprom}", ChipNamesWhere([](const TChipDescriptor& chip) { return chip.eepromSize > 0; })},
        {"{eepromKiB}", std::to_string(eepromBytes / 1024)},
        {"{fast}", ChipNamesWhere(FastModeOn)},
        {"{named}", ChipNamesWhere([](const TChipDescriptor& chip) {
             return chip.identifiedBy == TIdentifiedBy::UserNaming;
         })},
    };
    for (const auto& [field, text] : fields)
        for (auto at = usage.find(field); at != std::string::npos; at = usage.find(field, at + text.size()))
            usage.replace(at, field.size(), text);
    return usage;
}

} // namespace kavro
