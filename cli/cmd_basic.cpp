// identify, write, erase, reset and read: the window's commands, headless
// (identify also tells the lock mode, write may lock, read may write HEX).
#include <ostream>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/image_loader.h"
#include "session/programming_session.h"

namespace kavro {

int CommandIdentify(TCliContext& context)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    context.env.out << "Procesor: " << kit->ProcessorName() << "\n";
    PrintLockState(context, *kit);
    return kExitOk;
}

int CommandWrite(TCliContext& context)
{
    // The file is loaded before the chip is touched: a file that cannot be
    // loaded leaves the chip as it was.
    TMemoryStream image;
    try {
        LoadImageFile(context.line.positional[1], image);
        image.SetPosition(0);
    } catch (const THexFormatError& e) {
        // The window's text, then where and what.
        PrintError(context, e.Message());
        context.env.err << e.Detail() << "\n";
        return kExitUsage;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    try {
        session.CheckImage(image);
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
    TConsoleObserver observer(context.env);
    const TRunResult result = session.Run(image, context.line.verify, observer);
    observer.Status(StatusText(OutcomeStatus(result.outcome)));
    if (result.outcome == TRunOutcome::Mismatch)
        return kExitWriteError;
    // Only a verified chip is locked (--lock needs the verification).
    if (context.line.lockMode && result.outcome == TRunOutcome::Ok)
        return LockAfterWrite(context, *kit);
    return kExitOk;
}

int CommandErase(TCliContext& context)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    TSilentObserver observer;
    session.Erase(observer);
    return kExitOk;
}

int CommandReset(TCliContext& context)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    TSilentObserver observer;
    session.Reset(observer);
    return kExitOk;
}

int CommandRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    if (RefuseLockedRead(context, *kit))
        return kExitWriteError;
    const std::int32_t count = context.line.size ? *context.line.size : kit->FlashSize();
    if (count <= 0 && !context.line.size) {
        PrintError(context, "Neznámý procesor " + kit->ProcessorName() + ": zadejte velikost volbou --size");
        return kExitUsage;
    }
    TProgrammingSession session(*kit);
    TMemoryStream flash;
    {
        TConsoleObserver observer(context.env);
        session.Read(flash, count, observer);
    }
    if (!SaveCliImage(context, path, flash))
        return kExitUsage;
    context.env.out << "Přečteno " << flash.Size() << " B do " << path << "\n";
    return kExitOk;
}

} // namespace kavro
