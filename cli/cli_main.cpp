#include "cli/cli_main.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "link/chip_table.h"
#include "production/production.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

constexpr char kUsage[] =
    "Použití: kavro-cli [VOLBY] PŘÍKAZ [ARG]\n"
    "Příkazy:\n"
    "  identify              vypíše \"Procesor: \" a název procesoru a \"Zámek: \" s režimem zámku\n"
    "  write SOUBOR          smaže, zapíše a ověří soubor BIN nebo HEX (bez --no-verify)\n"
    "  verify SOUBOR         jen porovná soubor s pamětí Flash (0 shoda, 1 rozdíl)\n"
    "  blank [--size N]      ověří, že je Flash prázdná (0 prázdná, 1 není)\n"
    "  erase                 smaže paměť Flash (i zámek)\n"
    "  reset                 resetuje procesor\n"
    "  read SOUBOR [--size N] přečte Flash do souboru (.hex jako Intel HEX, jinak binárně)\n"
    "  lock REŽIM            nastaví zámek 2, 3 nebo 4 a ověří ho\n"
    "  produce SOUBOR        výrobní linka: procesor za procesorem (smazání, zápis, verifikace)\n"
    "  eeprom-read SOUBOR    přečte datovou EEPROM ({eeprom}) do souboru BIN nebo HEX\n"
    "  eeprom-write SOUBOR   zapíše a ověří datovou EEPROM ({eeprom}), nejvýše {eepromKiB} KiB\n"
    "  doctor [--save]       prověří port, adaptér a procesor a doporučí Prodleva\n"
    "                        (--save ji uloží do nastavení)\n"
    "Volby:\n"
    "  --port N       sériový port COMN místo hodnoty \"Port\"\n"
    "  --device CESTA otevře zařízení CESTA (nebo sim:PROCESOR) místo COMN\n"
    "                 (u produce lze --port a --device opakovat: jedna smyčka na sadu)\n"
    "  --delay US     délka fáze bitu v mikrosekundách místo hodnoty \"Prodleva\"\n"
    "  --read-delay US  čekání před čtením datového vstupu místo \"ProdlevaCteni\"\n"
    "  --fast         rychlý režim ({fast}) místo hodnoty \"Rychle\"\n"
    "  --no-verify    zápis bez verifikace\n"
    "  --size N       jen prvních N bajtů paměti Flash (read, blank)\n"
    "  --lock REŽIM   po ověřeném zápisu nastaví zámek (write, produce)\n"
    "  --serial ADRESA:BAJTY:START[:KROK][:be|le]\n"
    "                 sériové číslo v každém procesoru (produce, vyžaduje --log)\n"
    "  --log SOUBOR.csv  záznam o každém procesoru (produce); stav čísel v SOUBOR.csv.serial\n"
    "  --count N      skončí po N procesorech (produce)\n"
    "  --help, --version\n"
    "  --             konec voleb (další argumenty jsou příkaz a soubor)\n"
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

// After a usage error: its cause, then where the whole help is.
constexpr char kHelpHint[] = "Nápověda: kavro-cli --help\n";

int ParseLockMode(const std::string& text)
{
    const auto value = ParseSettingsInteger(text);
    if (!value || *value < 2 || *value > 4)
        throw TUsageError{"Neplatný režim zámku: " + text + " (2, 3 nebo 4)"};
    return *value;
}

// The usage text with the chips of each feature from the chip table.
std::string Usage()
{
    std::int32_t eepromBytes = 0;
    for (const TChipDescriptor& chip : ChipTable())
        eepromBytes = std::max(eepromBytes, chip.eepromSize);
    const std::pair<std::string_view, std::string> fields[] = {
        {"{eeprom}", ChipNamesWhere([](const TChipDescriptor& chip) { return chip.eepromSize > 0; })},
        {"{eepromKiB}", std::to_string(eepromBytes / 1024)},
        {"{fast}", ChipNamesWhere(FastModeOn)},
    };
    std::string usage = kUsage;
    for (const auto& [field, text] : fields)
        for (auto at = usage.find(field); at != std::string::npos; at = usage.find(field, at + text.size()))
            usage.replace(at, field.size(), text);
    return usage;
}

// The usage text without its last line end, which PrintLine adds.
std::string UsageLine()
{
    std::string usage = Usage();
    usage.pop_back();
    return usage;
}

constexpr TCommandInfo kCommands[] = {
    {"identify", 0, CommandIdentify},
    {"write", 1, CommandWrite},
    {"erase", 0, CommandErase},
    {"reset", 0, CommandReset},
    {"read", 1, CommandRead},
    {"lock", 1, CommandLock, "režim",
     [](TCommandLine& line, const std::string& text) { line.lockMode = ParseLockMode(text); }},
    {"verify", 1, CommandVerify},
    {"blank", 0, CommandBlank},
    {"produce", 1, CommandProduce},
    {"eeprom-read", 1, CommandEepromRead},
    {"eeprom-write", 1, CommandEepromWrite},
    {"doctor", 0, CommandDoctor},
};

// The commands that never write the chip: stopped early, they leave it as
// it was, and say so.
constexpr TCommandFn kReadOnlyCommands[] = {
    CommandIdentify, CommandReset, CommandRead, CommandVerify, CommandBlank, CommandEepromRead, CommandDoctor,
};

// Options that belong to some commands only.
struct TOptionScope {
    const char* what; // the subject of the usage error
    bool (*given)(const TCommandLine& line);
    TCommandFn commands[3];
};

constexpr TOptionScope kOptionScopes[] = {
    {"Volba --size", [](const TCommandLine& l) { return l.size.has_value(); }, {CommandRead, CommandBlank}},
    {"Volba --lock", [](const TCommandLine& l) { return l.lockMode.has_value(); }, {CommandWrite, CommandProduce}},
    {"Volba --serial", [](const TCommandLine& l) { return l.serial.has_value(); }, {CommandProduce}},
    {"Volba --log", [](const TCommandLine& l) { return l.log.has_value(); }, {CommandProduce}},
    {"Volba --count", [](const TCommandLine& l) { return l.count.has_value(); }, {CommandProduce}},
    {"Více voleb --port a --device", [](const TCommandLine& l) { return l.kits.size() > 1; }, {CommandProduce}},
    {"Volba --save", [](const TCommandLine& l) { return l.save; }, {CommandDoctor}},
};

void CheckOptionScopes(const TCommandLine& line, const TCommandInfo& command)
{
    for (const TOptionScope& scope : kOptionScopes) {
        if (!scope.given(line))
            continue;
        bool allowed = false;
        std::vector<std::string> names;
        for (const TCommandFn fn : scope.commands) {
            if (fn == nullptr)
                continue;
            allowed = allowed || fn == command.run;
            for (const TCommandInfo& info : kCommands)
                if (info.run == fn)
                    names.emplace_back(info.name);
        }
        if (allowed)
            continue;
        std::string list = names.back();
        if (names.size() > 1) {
            list = names.front();
            for (std::size_t k = 1; k + 1 < names.size(); ++k)
                list += ", " + names[k];
            list += " a " + names.back();
        }
        throw TUsageError{scope.what + std::string(names.size() > 1 ? " patří jen k příkazům " : " patří jen k příkazu ") + list};
    }
    if (line.lockMode && command.run == CommandWrite && !line.verify)
        throw TUsageError{"Volba --lock potřebuje verifikaci (bez --no-verify)"};
    if (line.serial && !line.log)
        throw TUsageError{"Volba --serial potřebuje --log (stav čísel leží vedle záznamu)"};
}

const TCommandInfo* FindCommand(const std::string& name)
{
    for (const TCommandInfo& info : kCommands)
        if (name == info.name)
            return &info;
    return nullptr;
}

std::int32_t ParseNumber(const std::string& option, const std::string& text)
{
    const auto value = ParseSettingsInteger(text);
    if (!value)
        throw TUsageError{"Neplatné číslo u volby " + option + ": " + text};
    return *value;
}

TCommandLine ParseArguments(const std::vector<std::string>& args)
{
    TCommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded) {
            line.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw TUsageError{"Volba " + arg + " potřebuje hodnotu"};
            return args[++i];
        };
        if (arg == "--help" || arg == "-h")
            line.help = true;
        else if (arg == "--version")
            line.version = true;
        else if (arg == "--no-verify")
            line.verify = false;
        else if (arg == "--save")
            line.save = true;
        else if (arg == "--fast")
            line.kit.fast = true;
        else if (arg == "--port") {
            line.kit.port = ParseNumber(arg, value());
            line.kits.emplace_back().port = line.kit.port;
        } else if (arg == "--device") {
            line.kit.device = value();
            if (line.kit.device->empty())
                throw TUsageError{"Volba --device potřebuje cestu k zařízení"};
            line.kits.emplace_back().device = line.kit.device;
        } else if (arg == "--lock")
            line.lockMode = ParseLockMode(value());
        else if (arg == "--serial") {
            try {
                line.serial = ParseSerialFormat(value());
            } catch (const Exception& e) {
                throw TUsageError{e.Message()};
            }
        } else if (arg == "--log")
            line.log = value();
        else if (arg == "--count") {
            const std::int32_t count = ParseNumber(arg, value());
            if (count < 1)
                throw TUsageError{"Neplatný počet: " + std::to_string(count)};
            line.count = count;
        }
        else if (arg == "--delay") {
            const std::int32_t delay = ParseNumber(arg, value());
            try {
                CheckedDelay(delay);
            } catch (const Exception& e) {
                throw TUsageError{e.Message()};
            }
            line.kit.delay = delay;
        } else if (arg == "--read-delay") {
            const std::int32_t readDelay = ParseNumber(arg, value());
            try {
                CheckedReadDelay(readDelay);
            } catch (const Exception& e) {
                throw TUsageError{e.Message()};
            }
            line.kit.readDelay = readDelay;
        } else if (arg == "--size") {
            const std::int32_t size = ParseNumber(arg, value());
            if (size < 0 || size > 0x10000)
                throw TUsageError{"Neplatná velikost: " + std::to_string(size)};
            line.size = size;
        } else if (arg.size() > 1 && arg[0] == '-')
            throw TUsageError{"Neznámá volba " + arg};
        else
            line.positional.push_back(arg);
    }
    // The options given after the last --port or --device (--delay,
    // --read-delay, --fast) hold for every kit.
    for (TKitOptions& kit : line.kits) {
        kit.delay = line.kit.delay;
        kit.readDelay = line.kit.readDelay;
        kit.fast = line.kit.fast;
    }
    return line;
}

// Opens the kit the options name and identifies the chip; reports a port or
// settings failure (or a device without modem lines) on stderr and returns
// nullptr (the command then exits kExitPort). An interrupt raised before or
// during the start-up leaves as TInterrupted.
std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context)
{
    const TInterruptFlag* interrupt = context.env.interrupt;
    // An interrupt that came while the file was loading ends the command
    // before the port is opened.
    if (interrupt != nullptr && interrupt->Raised())
        throw TInterrupted(interrupt->Signal());
    TKitOptions options = context.line.kit;
    options.interrupt = interrupt;
    std::unique_ptr<TLORMAKITInterface> kit;
    try {
        kit = OpenKit(context.env.settings, context.env.clock, options);
    } catch (const TInterrupted&) {
        throw;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return nullptr;
    }
    // A device that opens but carries no modem lines at all (a
    // pseudo-terminal) cannot be a kit: every status read fails.
    kit->Port().GetModemStatus();
    if (kit->Port().LastError() != 0) {
        PrintError(context, "Zařízení " + kit->Port().DeviceName() + " nemá modemové signály sériového portu nebo bylo odpojeno");
        return nullptr;
    }
    // A line the adapter cannot drive (a break it does not send) is the
    // port's fault, not a missing chip's.
    if (const auto& failure = kit->Port().FirstFailure()) {
        PrintError(context, LineFailureMessage(kit->Port().DeviceName(), failure->operation, failure->error));
        return nullptr;
    }
    return kit;
}

} // namespace

void PrintError(TCliContext& context, const std::string& message)
{
    context.env.err << WithFullStop(message) << "\n";
}

void PrintLine(TCliEnvironment& env, const std::string& text)
{
    env.out << text << "\n" << std::flush;
    if (!env.out)
        throw TOutputError();
}

void PrintLine(TCliContext& context, const std::string& text)
{
    PrintLine(context.env, text);
}

void RequireChip(const TProgrammingSession& session, TChipNeed need)
{
    if (need == TChipNeed::Nothing)
        return;
    FailingWith(kExitWriteError, [&] { session.RequireChip(); });
    if (need == TChipNeed::Readable && session.Presence() == TChipPresence::LockedHidden)
        throw TCommandFailure("Procesor je zřejmě uzamčen, obsah nelze přečíst", kExitWriteError);
}

int RunOnKit(TCliContext& context, TChipNeed need, const TKitCommand& command)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    RequireChip(session, need);
    return command(*kit, session);
}

int RunCli(const std::vector<std::string>& args, TCliEnvironment& env)
{
    TCommandLine line;
    const TCommandInfo* command = nullptr;
    try {
        line = ParseArguments(args);
        if (line.help || line.version) {
            try {
                PrintLine(env, line.help ? UsageLine() : std::string("kavro-cli ") + KAVRO_VERSION);
            } catch (const TOutputError& e) {
                env.err << WithFullStop(e.Message()) << "\n";
                return kExitOutput;
            }
            return kExitOk;
        }
        if (line.positional.empty())
            throw TUsageError{"Chybí příkaz"};
        command = FindCommand(line.positional[0]);
        if (command == nullptr)
            throw TUsageError{"Neznámý příkaz " + line.positional[0]};
        if (line.positional.size() != command->arguments + 1)
            throw TUsageError{std::string("Příkaz ") + command->name +
                              (command->arguments == 0 ? std::string(" nemá argument")
                                                       : std::string(" potřebuje ") + command->argument)};
        CheckOptionScopes(line, *command);
    } catch (const TUsageError& e) {
        env.err << WithFullStop(e.message) << "\n" << kHelpHint;
        return kExitUsage;
    }
    // A command's argument that does not parse is told alone: the command
    // line itself was well formed.
    try {
        if (command->parseArgument != nullptr)
            command->parseArgument(line, line.positional[1]);
    } catch (const TUsageError& e) {
        env.err << WithFullStop(e.message) << "\n";
        return kExitUsage;
    }

    TCliContext context{env, line};
    try {
        return command->run(context);
    } catch (const TInterrupted& e) {
        // The session has released the reset line; the kit and its port
        // (exclusive use and lock) were closed on the way out.
        const bool readOnly = std::find(std::begin(kReadOnlyCommands), std::end(kReadOnlyCommands),
                                        command->run) != std::end(kReadOnlyCommands);
        PrintError(context, readOnly ? kInterruptedUnchangedMessage : e.Message());
        return SignalExitCode(e.Signal());
    } catch (const TOutputError& e) {
        PrintError(context, e.Message());
        return kExitOutput;
    } catch (const TCommandFailure& e) {
        PrintError(context, e.Message());
        return e.ExitCode();
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitPort;
    }
}

} // namespace kavro
