// verify and blank: compare the chip, change nothing.
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "session/programming_session.h"

namespace kavro {

namespace {

std::string Hex(std::int64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

} // namespace

int CommandVerify(TCliContext& context)
{
    TMemoryStream image;
    if (!LoadCliImage(context, context.line.positional[1], image))
        return kExitUsage;
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    if (RefuseUnreadableChip(context, *kit))
        return kExitWriteError;
    try {
        kit->CheckImageFits(image);
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitUsage;
    }
    TConsoleObserver observer(context.env);
    TProgrammingSession session(*kit);
    const TRunResult result = session.Verify(image, observer);
    if (result.outcome == TRunOutcome::Ok) {
        observer.Status("Obsah souhlasí se souborem");
        return kExitOk;
    }
    observer.Status("Obsah se liší na adrese " + Hex(result.mismatchAddress, 4) + ": soubor " +
                    Hex(result.expected, 2) + ", procesor " + Hex(result.actual, 2));
    return kExitWriteError;
}

int CommandBlank(TCliContext& context)
{
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    if (RefuseUnreadableChip(context, *kit))
        return kExitWriteError;
    const std::int32_t count = context.line.size ? *context.line.size : kit->FlashSize();
    if (count <= 0 && !context.line.size) {
        PrintError(context, "Neznámý procesor " + kit->ProcessorName() + ": zadejte velikost volbou --size");
        return kExitUsage;
    }
    TConsoleObserver observer(context.env);
    std::optional<std::int32_t> first;
    try {
        TProgrammingSession session(*kit);
        first = session.FirstProgrammedAddress(count, observer);
    } catch (const TInterrupted&) {
        throw;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitWriteError;
    }
    if (!first) {
        observer.Status("Paměť Flash je prázdná");
        return kExitOk;
    }
    observer.Status("Paměť Flash není prázdná: první naprogramovaná adresa " + Hex(*first, 4));
    return kExitWriteError;
}

} // namespace kavro
