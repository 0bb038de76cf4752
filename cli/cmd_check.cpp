// verify and blank: compare the chip, change nothing.
#include <optional>
#include <string>

#include "cli/cli_commands.h"
#include "core/memory_stream.h"
#include "session/programming_session.h"

namespace kavro {

namespace {

// Gives exactly the asked number of digits, highest first, dropping anything above them:
// Hex(0x1A3, 4) shifts by 12, 8, 4 and 0 and returns "0x01A3".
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
    // A file that fails to load ends the command before a kit is opened; LoadCliImage has already
    // printed the reason.
    if (!LoadCliImage(context, context.line.positional[1], image))
        return kExitUsage;
    return RunOnKit(context, TChipNeed::Readable, [&](TLORMAKITInterface&, TProgrammingSession& session) {
        FailingWith(kExitUsage, [&] { session.CheckImage(image); });
        TConsoleObserver observer(context.env);
        const TRunResult result = session.Verify(image, observer);
        if (result.outcome == TRunOutcome::Ok) {
            observer.Status("Obsah souhlasí se souborem");
            return kExitOk;
        }
        observer.Status(MismatchText(result));
        return kExitWriteError;
    });
}

int CommandBlank(TCliContext& context)
{
    return RunOnKit(context, TChipNeed::Readable, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        // Without --size the whole flash is checked. A size above it is refused, because the
        // addresses would wrap and the same bytes be checked twice.
        const std::int32_t count = FlashCount(context, kit);
        RequireWithinFlash(kit, count);
        TConsoleObserver observer(context.env);
        // An empty result means nothing programmed within count bytes. Address 0 is a real find,
        // so the test below asks whether there is a value, not whether it is nonzero.
        const std::optional<std::int32_t> first =
            FailingWith(kExitWriteError, [&] { return session.FirstProgrammedAddress(count, observer); });
        if (!first) {
            observer.Status("Paměť Flash je prázdná");
            return kExitOk;
        }
        observer.Status("Paměť Flash není prázdná: první naprogramovaná adresa " + Hex(*first, 4));
        return kExitWriteError;
    });
}

} // namespace kavro
