// identify, write, erase, reset and read: the window's commands, headless
// (identify also tells the lock mode, write may lock, read may write HEX).
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "core/utf8_files.h"
#include "image/image_loader.h"
#include "session/programming_session.h"

namespace kavro {

int CommandIdentify(TCliContext& context)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    PrintLine(context, "Procesor: " + kit->ProcessorName());
    const TProgrammingSession session(*kit);
    if (!ChipAnswers(context, session))
        return kExitWriteError;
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
        PrintLoadError(context, context.line.positional[1], e);
        return kExitUsage;
    }
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    TProgrammingSession session(*kit);
    if (!ChipAnswers(context, session))
        return kExitWriteError;
    try {
        session.CheckImage(image);
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
    TConsoleObserver observer(context.env);
    TRunResult result;
    try {
        result = session.Run(image, context.line.verify, observer);
    } catch (const TImageDoesNotFitErased& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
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
    if (!ChipAnswers(context, session))
        return kExitWriteError;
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

bool RefuseSizeBeyondFlash(TCliContext& context, TLORMAKITInterface& kit, std::int32_t count)
{
    // The chip ignores the address bits above its size: more would read its
    // flash again from address 0.
    const std::int32_t flashSize = kit.FlashSize();
    if (flashSize <= 0 || count <= flashSize)
        return false;
    PrintError(context, "Velikost " + std::to_string(count) + " B je větší než paměť Flash procesoru " +
                            kit.ProcessorName() + " o velikosti " + std::to_string(flashSize) + " B");
    return true;
}

namespace {

// A file that read made: removed again unless the read finished.
struct TRemoveUnlessKept {
    std::string path;
    bool keep;
    ~TRemoveUnlessKept()
    {
        std::error_code ignored;
        if (!keep)
            std::filesystem::remove(Utf8FileSystemPath(path), ignored);
    }
};

} // namespace

int CommandRead(TCliContext& context)
{
    const std::string& path = context.line.positional[1];
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    if (RefuseUnreadableChip(context, *kit))
        return kExitWriteError;
    TProgrammingSession session(*kit);
    const std::int32_t flashSize = kit->FlashSize();
    const std::int32_t count = context.line.size ? *context.line.size : flashSize;
    if (count <= 0 && !context.line.size) {
        PrintError(context, "Neznámý procesor " + kit->ProcessorName() + ": zadejte velikost volbou --size");
        return kExitUsage;
    }
    if (RefuseSizeBeyondFlash(context, *kit, count))
        return kExitUsage;
    // The file is opened before the long read, so that a path that cannot be
    // written is known at once. It is opened for appending, which keeps an
    // earlier file as it was until the flash is in memory: a read that does
    // not finish (an interrupt) neither empties that file nor leaves a new
    // empty one behind.
    const auto cannotWrite = [&] {
        PrintError(context, "Soubor " + path + " nelze zapsat");
        return kExitUsage;
    };
    std::error_code ignored;
    // Declared before the stream, so that the stream is closed first.
    TRemoveUnlessKept newFile{path, std::filesystem::exists(Utf8FileSystemPath(path), ignored)};
    std::ofstream file(Utf8FileSystemPath(path), std::ios::binary | std::ios::app);
    if (!file)
        return cannotWrite();
    TMemoryStream flash;
    {
        TConsoleObserver observer(context.env);
        session.Read(flash, count, observer);
    }
    file.close();
    // The bytes replace the file in one step; a save that fails (a full
    // disk) leaves an earlier file whole and removes a new empty one.
    if (!SaveCliImage(context, path, flash))
        return kExitUsage;
    newFile.keep = true;
    PrintLine(context, "Přečteno " + std::to_string(flash.Size()) + " B do " + path);
    return kExitOk;
}

} // namespace kavro
