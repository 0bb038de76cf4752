// produce: the production line on one kit or several (one thread each).
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/memory_stream.h"
#include "link/timing.h"
#include "production/production.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "session/status_texts.h"

namespace kavro {

namespace {

// One line per event, each beginning with the kit's port. The production
// line calls it one event at a time.
class TProductionConsole final : public IProductionObserver {
public:
    explicit TProductionConsole(TCliEnvironment& env) : FEnv(env) {}

    void Waiting(const std::string& port) override { Line(port, "Čekám na procesor"); }
    void ChipFound(const std::string& port, const std::string& chip, bool locked) override
    {
        Line(port, locked ? std::string(StatusText(TStatus::ProbablyLocked)) : "Procesor: " + chip);
    }
    void ChipVerified(const std::string&, std::optional<std::uint64_t>) override {}
    void ChipDone(const TChipRecord& record) override
    {
        std::string text = record.chip;
        if (record.serial)
            text += ", číslo " + std::to_string(*record.serial);
        text += std::string(": ") + ChipResultText(record.result) + " (" + std::to_string(record.durationMs) + " ms)";
        if (!record.detail.empty())
            text += ", " + record.detail;
        Line(record.port, text);
    }
    void WaitingForRemoval(const std::string& port) override { Line(port, "Vyjměte procesor"); }
    void KitFailed(const std::string& port, const std::string& message) override
    {
        // A standard output that cannot be written is told once, at the end.
        if (!FOutputFailed)
            FEnv.err << port << ": " << WithFullStop(message) << "\n" << std::flush;
    }
    void Notice(const std::string& text) override { FEnv.err << text << "\n" << std::flush; }
    void RecordNotLogged(const TChipRecord& record, const std::string& message) override
    {
        FEnv.err << record.port << ": " << WithFullStop(message) << " Záznam procesoru: " << CsvLine(record)
                 << std::flush;
    }

    // A line could not be written: the kit that wrote it stopped, and so
    // does every other one at its next line.
    bool OutputFailed() const { return FOutputFailed; }

private:
    // A standard output that cannot be written stops the line (exit 141).
    void Line(const std::string& port, const std::string& text)
    {
        if (FOutputFailed)
            throw TOutputError();
        try {
            PrintLine(FEnv, port + ": " + text);
        } catch (const TOutputError&) {
            FOutputFailed = true;
            throw;
        }
    }

    TCliEnvironment& FEnv;
    bool FOutputFailed = false;
};

// The kits of the run, one per --port or --device; the first on the
// environment's clock, every further one on a clock of its own.
struct TOpenedKits {
    std::vector<std::unique_ptr<IClock>> clocks;
    std::vector<std::unique_ptr<TLORMAKITInterface>> kits;
    std::vector<TProductionKit> slots;
};

// Opens the log and the state; 0, or the exit code after the message.
int OpenFiles(TCliContext& context, const TMemoryStream& image, TProductionFiles& files)
{
    const std::optional<TSerialFormat>& serial = context.line.serial;
    // Nothing is opened, and no chip touched, for a number that would
    // overwrite the program.
    try {
        if (serial)
            CheckSerialPlace(*serial, image);
        if (context.line.log)
            files = OpenProductionFiles(*context.line.log, serial, context.line.positional[1]);
        if (!files.notice.empty())
            context.env.err << WithFullStop(files.notice) << "\n";
    } catch (const TProductionFileError& e) {
        PrintError(context, e.Message());
        return kExitPort;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
    return kExitOk;
}

// Opens every kit through the runner's steps; 0, or the exit code after the
// message. Each kit's loop tells lines that do not work itself: the other
// kits go on.
int OpenKits(TCliContext& context, const TMemoryStream& image, TOpenedKits& opened)
{
    std::vector<TKitOptions> kitOptions = context.line.kits;
    if (kitOptions.empty())
        kitOptions.push_back(context.line.kit);
    for (std::size_t k = 0; k < kitOptions.size(); ++k) {
        IClock* clock = &context.env.clock;
        if (k > 0) {
            opened.clocks.push_back(context.env.newClock ? context.env.newClock()
                                                         : std::make_unique<TSystemClock>());
            clock = opened.clocks.back().get();
        }
        std::unique_ptr<TLORMAKITInterface> kit;
        try {
            kit = OpenCliKit(context, kitOptions[k], *clock, TLineCheck::ByCaller);
        } catch (const TInterrupted& e) {
            // No chip was touched yet.
            PrintError(context, kInterruptedUnchangedMessage);
            return SignalExitCode(e.Signal());
        }
        if (!kit)
            return kExitPort;
        // An image (or a serial number) too large for the chip in the socket
        // would fail every chip of the run: refused before the first one is
        // erased.
        try {
            kit->CheckImageFits(image);
            if (context.line.serial)
                CheckSerialFits(*context.line.serial, kit->ProcessorName(), kit->FlashSize());
        } catch (const Exception& e) {
            PrintError(context, e.Message());
            return kExitUsage;
        }
        opened.slots.push_back({kit->Port().DeviceName(), kit.get()});
        opened.kits.push_back(std::move(kit));
    }
    return kExitOk;
}

int SummaryExitCode(TCliContext& context, const TProductionSummary& summary)
{
    PrintLine(context, "Hotovo: " + std::to_string(summary.ok) + " v pořádku, " + std::to_string(summary.failed) +
                           " s chybou");
    if (!summary.stopped.empty()) {
        PrintError(context, "Výrobní linka se zastavila: " + summary.stopped);
        return kExitPort;
    }
    if (summary.kitFailed)
        return kExitPort;
    // A signal ends the run as any interrupted command does, between two
    // chips too, unless the chips asked for were done.
    const TInterruptFlag* interrupt = context.env.interrupt;
    const bool countDone = context.line.count && summary.ok + summary.failed >= *context.line.count;
    if (summary.interrupted > 0 || (!countDone && interrupt != nullptr && interrupt->Raised())) {
        PrintError(context, summary.interrupted > 0 ? kInterruptedMessage : kInterruptedUnchangedMessage);
        return SignalExitCode(interrupt != nullptr ? interrupt->Signal() : 0);
    }
    return summary.AllOk() ? kExitOk : kExitWriteError;
}

} // namespace

int CommandProduce(TCliContext& context)
{
    // The line tells every chip it finishes as done: a lock the chip cannot
    // report is refused before any chip is touched.
    if (context.line.lockMode) {
        const std::string chip = ResolveKitConfig(context.env.settings, context.line.kit).chip;
        const TChipDescriptor* named = FindChipNamed(chip);
        if (named != nullptr && named->lock && named->lock->read == TLockRead::NotReadable)
            throw TCommandFailure("Zámek procesoru " + chip +
                                      " nelze sériově přečíst, a tak ani ověřit: výroba ho nenastavuje "
                                      "(kavro-cli lock ho zapíše bez ověření)",
                                  kExitUsage);
    }
    TMemoryStream image;
    if (!LoadCliImage(context, context.line.positional[1], image))
        return kExitUsage;
    TProductionFiles files;
    if (const int failed = OpenFiles(context, image, files); failed != kExitOk)
        return failed;
    TOpenedKits opened;
    if (const int failed = OpenKits(context, image, opened); failed != kExitOk)
        return failed;

    TProductionOptions options;
    options.serial = context.line.serial;
    options.counter = files.counter.get();
    options.log = files.log.get();
    options.lockMode = context.line.lockMode;
    if (context.line.count)
        options.count = *context.line.count;
    TProductionConsole console(context.env);
    TProductionLine productionLine(image, options, console);
    const TProductionSummary summary = productionLine.Run(opened.slots);
    if (console.OutputFailed())
        throw TOutputError();
    return SummaryExitCode(context, summary);
}

} // namespace kavro
