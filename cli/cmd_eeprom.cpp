// eeprom-read and eeprom-write: the AT89S8253's data EEPROM.
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/chip_table.h"
#include "session/chip_tools.h"
#include "session/programming_session.h"

namespace kavro {

namespace {

// Opens the kit and checks that the chip has an EEPROM; nullptr with the
// exit code in code otherwise.
std::unique_ptr<TLORMAKITInterface> OpenEepromKit(TCliContext& context, int& code)
{
    // The checks run in order, each failure with its own exit code: 3 for no kit, 1 for a chip
    // that does not answer, 2 for a chip without EEPROM. On success code is left as the caller set
    // it.
    auto kit = OpenCliKit(context);
    if (!kit) {
        code = kExitPort;
        return nullptr;
    }
    // The session is a temporary that ends with this check; the kit stays open for the caller.
    if (!ChipAnswers(context, TProgrammingSession(*kit))) {
        code = kExitWriteError;
        return nullptr;
    }
    if (kit->EepromSize() <= 0) {
        PrintError(context, "Procesor " + kit->ProcessorName() + " nemá datovou paměť EEPROM (má ji jen " +
                                ChipNamesWhere([](const TChipDescriptor& chip) { return chip.eepromSize > 0; }) +
                                ")");
        code = kExitUsage;
        return nullptr;
    }
    return kit;
}

} // namespace

int CommandEepromRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    int code = kExitOk;
    const auto kit = OpenEepromKit(context, code);
    if (!kit)
        return code;
    TMemoryStream data;
    {
        // The observer lives only in this block, so it is gone before the file is saved.
        TConsoleObserver observer(context.env);
        ReadEeprom(*kit, data, observer);
    }
    if (!SaveCliImage(context, path, data))
        return kExitUsage;
    context.env.out << "Přečteno " << data.Size() << " B z EEPROM do " << path << "\n";
    return kExitOk;
}

int CommandEepromWrite(TCliContext& context)
{
    TMemoryStream data;
    if (!LoadCliImage(context, context.line.positional[1], data))
        return kExitUsage;
    int code = kExitOk;
    const auto kit = OpenEepromKit(context, code);
    if (!kit)
        return code;
    // Compared before WriteEeprom starts, so no part of a file that is too long gets written. With
    // 2048 B of EEPROM, 2048 B passes and 2049 B is refused.
    if (data.Size() > kit->EepromSize()) {
        PrintError(context, "Soubor se nevejde do paměti EEPROM o velikosti " + std::to_string(kit->EepromSize()) +
                                " B");
        return kExitUsage;
    }
    TConsoleObserver observer(context.env);
    const TRunResult result = WriteEeprom(*kit, data, observer);
    observer.Status(StatusText(OutcomeStatus(result.outcome)));
    // Only a mismatch gives 1; any other outcome returned here exits with 0, and the status line
    // tells which it was.
    return result.outcome == TRunOutcome::Mismatch ? kExitWriteError : kExitOk;
}

} // namespace kavro
