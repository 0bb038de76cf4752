// eeprom-read and eeprom-write: the AT89S8253's data EEPROM.
#include <string>

#include "cli/cli_commands.h"
#include "core/memory_stream.h"
#include "session/programming_session.h"

namespace kavro {

namespace {

// The EEPROM commands' refusal of a chip without one.
void RequireEeprom(const TLORMAKITInterface& kit)
{
    if (kit.EepromSize() <= 0)
        throw TCommandFailure(
            "Procesor " + kit.ProcessorName() + " nemá datovou paměť EEPROM (má ji jen AT89S8253)", kExitUsage);
}

} // namespace

int CommandEepromRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        RequireEeprom(kit);
        TMemoryStream data;
        {
            TConsoleObserver observer(context.env);
            session.ReadEeprom(data, observer);
        }
        if (!SaveCliImage(context, path, data))
            return kExitUsage;
        PrintLine(context, "Přečteno " + std::to_string(data.Size()) + " B z EEPROM do " + path);
        return kExitOk;
    });
}

int CommandEepromWrite(TCliContext& context)
{
    TMemoryStream data;
    if (!LoadCliImage(context, context.line.positional[1], data))
        return kExitUsage;
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        RequireEeprom(kit);
        if (data.Size() > kit.EepromSize())
            throw TCommandFailure("Soubor se nevejde do paměti EEPROM o velikosti " +
                                      std::to_string(kit.EepromSize()) + " B",
                                  kExitUsage);
        TConsoleObserver observer(context.env);
        const TRunResult result = session.WriteEeprom(data, observer);
        observer.Status(StatusText(OutcomeStatus(result.outcome)));
        return result.outcome == TRunOutcome::Mismatch ? kExitWriteError : kExitOk;
    });
}

} // namespace kavro
