// The runner: parses the command line, finds the command's row, runs it and
// turns what ends it into the exit code; and the steps every command on the
// kit shares.
#include "cli/cli_main.h"

#include <memory>
#include <utility>
#include <ostream>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "session/kit_config.h"
#include "session/kit_lines.h"
#include "session/programming_session.h"
#include "settings/settings_keys.h"

namespace kavro {

namespace {

// After a usage error: its cause, then where the whole help is.
constexpr char kHelpHint[] = "Nápověda: kavro-cli --help\n";

// --help or --version.
int PrintHelpOrVersion(TCliEnvironment& env, const TCommandLine& line)
{
    try {
        std::string text = line.help ? Usage() : std::string("kavro-cli ") + KAVRO_VERSION + "\n";
        text.pop_back(); // PrintLine ends the line
        PrintLine(env, text);
    } catch (const TOutputError& e) {
        env.err << WithFullStop(e.Message()) << "\n";
        return kExitOutput;
    }
    return kExitOk;
}

// The command the line names, with the right number of arguments and the
// options it takes; raises TUsageError.
const TCommandRow& CheckedCommand(const TCommandLine& line)
{
    if (line.positional.empty())
        throw TUsageError{"Chybí příkaz"};
    const TCommandRow* command = FindCommand(line.positional[0]);
    if (command == nullptr)
        throw TUsageError{"Neznámý příkaz " + line.positional[0]};
    const std::size_t arguments = command->argument.empty() ? 0 : 1;
    const std::string name(command->name);
    if (line.positional.size() > arguments + 1) {
        // The first word too many is named: a path with a space that was
        // not quoted is the usual cause.
        const std::string extra = "„" + line.positional[arguments + 1] + "“";
        if (arguments == 0)
            throw TUsageError{"Příkaz " + name + " nemá argument, přebývá " + extra};
        const bool file = command->argument == "soubor";
        throw TUsageError{"Příkaz " + name + " má jediný argument (" + std::string(command->argument) +
                          "), přebývá " + extra + (file ? "; cestu s mezerou dejte do uvozovek" : "")};
    }
    if (line.positional.size() <= arguments)
        throw TUsageError{"Příkaz " + name + " potřebuje " + std::string(command->argument)};
    CheckOptionScopes(line, *command);
    return *command;
}

// A kit setting that is no number is told once, with the default used
// instead, unless the command line gives the value itself.
void PrintBadSettings(TCliEnvironment& env, const TCommandLine& line)
{
    const std::pair<const char*, bool> overridden[] = {
        {settings_keys::kPort, line.kit.port.has_value() || line.kit.device.has_value()},
        {settings_keys::kDelay, line.kit.delay.has_value()},
        {settings_keys::kReadDelay, line.kit.readDelay.has_value()},
        {settings_keys::kFast, line.kit.fast.has_value()},
    };
    for (const std::string& message : BadKitSettings(env.settings)) {
        bool given = false;
        for (const auto& [name, set] : overridden)
            given = given || (set && message.rfind(std::string("Nastavení ") + name + "=", 0) == 0);
        if (!given)
            env.err << WithFullStop(message) << "\n";
    }
}

// Runs the command and turns what ends it into the exit code.
int RunCommand(const TCommandRow& command, TCliContext& context)
{
    try {
        return command.run(context);
    } catch (const TInterrupted& e) {
        // The session has released the reset line; the kit and its port
        // (exclusive use and lock) were closed on the way out.
        PrintError(context, command.effect == TChipEffect::Unchanged ? kInterruptedUnchangedMessage : e.Message());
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

std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context, const TKitOptions& kitOptions, IClock& clock,
                                               TLineCheck check)
{
    const TInterruptFlag* interrupt = context.env.interrupt;
    // An interrupt that came while the file was loading ends the command
    // before the port is opened.
    if (interrupt != nullptr && interrupt->Raised())
        throw TInterrupted(interrupt->Signal());
    TKitOptions options = kitOptions;
    options.interrupt = interrupt;
    std::unique_ptr<TLORMAKITInterface> kit;
    try {
        kit = OpenKit(context.env.settings, clock, options);
    } catch (const TInterrupted&) {
        throw;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return nullptr;
    }
    if (check == TLineCheck::ByCaller)
        return kit;
    try {
        RequireKitLines(*kit);
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return nullptr;
    }
    return kit;
}

int RunOnKit(TCliContext& context, TChipNeed need, const TKitCommand& command)
{
    const auto kit = OpenCliKit(context, context.line.kit, context.env.clock);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    RequireChip(session, need);
    return command(*kit, session);
}

int RunCli(const std::vector<std::string>& args, TCliEnvironment& env)
{
    TCommandLine line;
    const TCommandRow* command = nullptr;
    try {
        line = ParseArguments(args);
        if (line.help || line.version)
            return PrintHelpOrVersion(env, line);
        command = &CheckedCommand(line);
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
    PrintBadSettings(env, line);
    return RunCommand(*command, context);
}

} // namespace kavro
