// eeprom-read and eeprom-write: the AT89S8253's data EEPROM.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/image_loader.h"
#include "link/chip_table.h"
#include "session/programming_session.h"
#include "util/replace_file.h"

namespace kavro {

namespace {

// The EEPROM commands' refusal of a chip without one.
void RequireEeprom(const TLORMAKITInterface& kit)
{
    // The refusal builds its list of suitable chips from the chip table, so a chip added there
    // with an EEPROM size is named without a change here.
    if (kit.EepromSize() <= 0)
        throw TCommandFailure(
            "Procesor " + kit.ProcessorName() + " nemá datovou paměť EEPROM (má ji jen " +
                ChipNamesWhere([](const TChipDescriptor& chip) { return chip.eepromSize > 0; }) + ")",
            kExitUsage);
}

} // namespace

int CommandEepromRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        // Asked before the EEPROM size: a locked chip hides its name, so RequireEeprom would judge
        // a chip that is not known and give the wrong reason.
        RequireUnlocked(session, "datovou paměť EEPROM nelze číst ani zapsat");
        RequireEeprom(kit);
        // Made before the read, so that a path that cannot be written fails first. It is null for
        // standard output, which SaveCliImage takes as its sign to write there.
        const std::unique_ptr<TFileReplacement> output = PrepareCliOutput(path);
        TMemoryStream data;
        {
            // The inner block ends the observer before the file is saved and the closing message
            // printed.
            TConsoleObserver observer(context.env);
            session.ReadEeprom(data, observer);
        }
        if (!SaveCliImage(context, path, data, output.get()))
            return kExitUsage;
        PrintSaved(context, path, "Přečteno " + std::to_string(data.Size()) + " B z EEPROM do " + path);
        return kExitOk;
    });
}

int CommandEepromWrite(TCliContext& context)
{
    // 0xFF is data in the EEPROM: every byte the file gives is written, an
    // all-0xFF file (a clear) too.
    TMemoryStream data;
    // Filled by the loader beside the data and handed to WriteEeprom, so that gaps in the file can
    // be told from bytes it gives; the value 0xFF alone cannot show the difference.
    std::vector<bool> defined;
    try {
        LoadDataImageFile(context.line.positional[1], data, defined);
    } catch (const THexFormatError& e) {
        PrintError(context, e.Message());
        context.env.err << e.Detail() << "\n";
        return kExitUsage;
    } catch (const Exception& e) {
        PrintLoadError(context, context.line.positional[1], e);
        return kExitUsage;
    }
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        RequireUnlocked(session, "datovou paměť EEPROM nelze číst ani zapsat");
        RequireEeprom(kit);
        // Only an open kit knows its EEPROM size, so this check waits until here, still ahead of
        // the write. A file of exactly that size passes, one byte more is refused.
        if (data.Size() > kit.EepromSize())
            throw TCommandFailure("Soubor se nevejde do paměti EEPROM o velikosti " +
                                      std::to_string(kit.EepromSize()) + " B",
                                  kExitUsage);
        TConsoleObserver observer(context.env);
        const TRunResult result = session.WriteEeprom(data, observer, &defined);
        observer.Status(StatusText(OutcomeStatus(result.outcome)));
        // Mismatch is the one outcome that changes the exit code; a failure that throws never gets
        // this far.
        return result.outcome == TRunOutcome::Mismatch ? kExitWriteError : kExitOk;
    });
}

} // namespace kavro
