#include "cli/cli_main.h"

#include <memory>
#include <optional>
#include <ostream>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/messages.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

constexpr char kUsage[] =
    "Použití: kavro-cli [--port N] [--device CESTA] [--delay US] [--fast] [--no-verify] PŘÍKAZ [ARG]\n"
    "  identify              vypíše \"Procesor: \" a název procesoru\n"
    "  write SOUBOR          smaže, zapíše a ověří soubor BIN nebo HEX (bez --no-verify)\n"
    "  erase                 smaže paměť Flash\n"
    "  reset                 resetuje procesor\n"
    "  read SOUBOR [--size N] přečte Flash do binárního souboru\n"
    "  doctor [--save]       prověří port, adaptér a procesor a doporučí Prodleva\n"
    "                        (--save ji uloží do nastavení)\n"
    "Volby:\n"
    "  --port N       sériový port COMN místo hodnoty \"Port\"\n"
    "  --device CESTA otevře zařízení CESTA (nebo sim:PROCESOR) místo COMN\n"
    "  --delay US     délka fáze bitu v mikrosekundách místo hodnoty \"Prodleva\"\n"
    "  --fast         rychlý režim (AT89S51/52, AT89LS51/52) místo hodnoty \"Rychle\"\n"
    "  --no-verify    zápis bez verifikace\n"
    "  --help, --version\n"
    "Návratové kódy: 0 v pořádku, 1 chyba zápisu (u doctor: procesor neodpověděl),\n"
    "2 chybné použití nebo soubor, 3 sériový port nebo nastavení.\n";

constexpr TCommandInfo kCommands[] = {
    {"identify", 0, CommandIdentify},
    {"write", 1, CommandWrite},
    {"erase", 0, CommandErase},
    {"reset", 0, CommandReset},
    {"read", 1, CommandRead},
    {"doctor", 0, CommandDoctor},
};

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
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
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
        else if (arg == "--port")
            line.kit.port = ParseNumber(arg, value());
        else if (arg == "--device")
            line.kit.device = value();
        else if (arg == "--delay") {
            const std::int32_t delay = ParseNumber(arg, value());
            try {
                CheckedDelay(delay);
            } catch (const Exception& e) {
                throw TUsageError{e.Message()};
            }
            line.kit.delay = delay;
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
    return line;
}

} // namespace

void PrintError(TCliContext& context, const std::string& message)
{
    context.env.err << WithFullStop(message) << "\n";
}

std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context)
{
    try {
        auto kit = OpenKit(context.env.settings, context.env.clock, context.line.kit);
        kit->SetInterruptFlag(context.env.interrupt);
        return kit;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return nullptr;
    }
}

int RunCli(const std::vector<std::string>& args, TCliEnvironment& env)
{
    TCommandLine line;
    const TCommandInfo* command = nullptr;
    try {
        line = ParseArguments(args);
        if (line.help) {
            env.out << kUsage;
            return kExitOk;
        }
        if (line.version) {
            env.out << "kavro-cli " << KAVRO_VERSION << "\n";
            return kExitOk;
        }
        if (line.positional.empty())
            throw TUsageError{"Chybí příkaz"};
        command = FindCommand(line.positional[0]);
        if (command == nullptr)
            throw TUsageError{"Neznámý příkaz " + line.positional[0]};
        if (line.positional.size() != command->arguments + 1)
            throw TUsageError{std::string("Příkaz ") + command->name +
                              (command->arguments == 0 ? " nemá argument" : " potřebuje soubor")};
        if (line.size && command->run != CommandRead)
            throw TUsageError{"Volba --size patří jen k příkazu read"};
        if (line.save && command->run != CommandDoctor)
            throw TUsageError{"Volba --save patří jen k příkazu doctor"};
    } catch (const TUsageError& e) {
        env.err << WithFullStop(e.message) << "\n" << kUsage;
        return kExitUsage;
    }

    TCliContext context{env, line};
    try {
        return command->run(context);
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitPort;
    }
}

} // namespace kavro
