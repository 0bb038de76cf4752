// identify, write, erase, reset and read: the window's commands, headless
// (identify also tells the lock mode, write may lock, read may write HEX).
#include <memory>
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/image_loader.h"
#include "session/programming_session.h"
#include "util/replace_file.h"

namespace kavro {

int CommandIdentify(TCliContext& context)
{
    return RunOnKit(context, TChipNeed::Nothing, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        // The name is told even when no chip answers: it says what was read.
        PrintLine(context, "Procesor: " + kit.ProcessorName() + (kit.ChipNamed() ? " (zvolen)" : ""));
        RequireChip(session, TChipNeed::Answers);
        PrintLockState(context, kit, session);
        return kExitOk;
    });
}

int CommandWrite(TCliContext& context)
{
    // The file is loaded before the chip is touched: a file that cannot be
    // loaded leaves the chip as it was.
    TMemoryStream image;
    if (!LoadCliImage(context, context.line.positional[1], image))
        return kExitUsage;
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        FailingWith(kExitUsage, [&] { session.CheckImage(image); });
        TConsoleObserver observer(context.env, context.line.verify ? 2 : 1);
        TRunResult result;
        try {
            result = session.Run(image, context.line.verify, observer);
        } catch (const TImageDoesNotFitErased& e) {
            throw TCommandFailure(e.Message(), kExitUsage);
        }
        observer.Status(StatusText(OutcomeStatus(result.outcome)));
        if (result.outcome == TRunOutcome::Mismatch) {
            // Where, for the one who looks at the chip or the cable.
            PrintError(context, MismatchText(result));
            return kExitWriteError;
        }
        // Only a verified chip is locked (--lock needs the verification).
        if (context.line.lockMode && result.outcome == TRunOutcome::Ok)
            return LockAfterWrite(context, kit, session);
        return kExitOk;
    });
}

int CommandErase(TCliContext& context)
{
    return RunOnKit(context, TChipNeed::Answers, [](TLORMAKITInterface&, TProgrammingSession& session) {
        TSilentObserver observer;
        session.Erase(observer);
        return kExitOk;
    });
}

int CommandReset(TCliContext& context)
{
    return RunOnKit(context, TChipNeed::Nothing, [](TLORMAKITInterface&, TProgrammingSession& session) {
        TSilentObserver observer;
        session.Reset(observer);
        return kExitOk;
    });
}

void RequireWithinFlash(const TLORMAKITInterface& kit, std::int32_t count)
{
    // The chip ignores the address bits above its size: more would read its
    // flash again from address 0.
    const std::int32_t flashSize = kit.FlashSize();
    if (flashSize > 0 && count > flashSize)
        throw TCommandFailure("Velikost " + std::to_string(count) + " B je větší než paměť Flash procesoru " +
                                  kit.ProcessorName() + " o velikosti " + std::to_string(flashSize) + " B",
                              kExitUsage);
}

std::int32_t FlashCount(TCliContext& context, const TLORMAKITInterface& kit)
{
    const std::int32_t count = context.line.size ? *context.line.size : kit.FlashSize();
    if (count <= 0 && !context.line.size)
        throw TCommandFailure("Neznámý procesor " + kit.ProcessorName() + ": zadejte velikost volbou --size",
                              kExitUsage);
    return count;
}

int CommandRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    return RunOnKit(context, TChipNeed::Readable, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        const std::int32_t count = FlashCount(context, kit);
        RequireWithinFlash(kit, count);
        // The file's replacement is made before the long read, so that a
        // name that cannot be written is known at once; a read that does not
        // finish (an interrupt) leaves an earlier file as it was and nothing
        // new behind.
        const std::unique_ptr<TFileReplacement> output = PrepareCliOutput(path);
        TMemoryStream flash;
        {
            TConsoleObserver observer(context.env);
            session.Read(flash, count, observer);
        }
        if (!SaveCliImage(context, path, flash, output.get()))
            return kExitUsage;
        PrintSaved(context, path, "Přečteno " + std::to_string(flash.Size()) + " B do " + path);
        return kExitOk;
    });
}

} // namespace kavro
