// lock, and the lock bits after a write and in identify.
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "settings/settings_store.h"
#include "session/programming_session.h"
#include "session/status_texts.h"

namespace kavro {

void PrintLockState(TCliContext& context, TLORMAKITInterface& kit)
{
    if (kit.Presence() == TChipPresence::LockedHidden) {
        context.env.out << StatusText(TStatus::ProbablyLocked) << "\n";
        return;
    }
    if (!kit.HasLockBits())
        return;
    context.env.out << "Zámek: " << TProgrammingSession(kit).LockMode() << "\n";
}

bool RefuseUnreadableChip(TCliContext& context, TLORMAKITInterface& kit)
{
    if (!ChipAnswers(context, TProgrammingSession(kit)))
        return true;
    if (kit.Presence() != TChipPresence::LockedHidden)
        return false;
    PrintError(context, "Procesor je zřejmě uzamčen, obsah nelze přečíst");
    return true;
}

int LockAfterWrite(TCliContext& context, TLORMAKITInterface& kit)
{
    try {
        TProgrammingSession(kit).Lock(*context.line.lockMode);
    } catch (const TInterrupted&) {
        throw;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return kExitWriteError;
    }
    context.env.out << "Zámek: " << *context.line.lockMode << "\n";
    // The read-back agreed, but it rests on the same unconfirmed bit order
    // and polarity as the write.
    if (kit.LockUncertain())
        context.env.err << "Upozornění: zámek procesoru " << kit.ProcessorName()
                        << " se zapisuje a čte podle nepotvrzených údajů\n";
    return kExitOk;
}

int CommandLock(TCliContext& context)
{
    const std::string& text = context.line.positional[1];
    const auto mode = ParseSettingsInteger(text);
    if (!mode || *mode < 2 || *mode > 4) {
        PrintError(context, "Neplatný režim zámku: " + text + " (2, 3 nebo 4)");
        return kExitUsage;
    }
    const auto kit = OpenCliKit(context);
    if (!kit)
        return kExitPort;
    if (!ChipAnswers(context, TProgrammingSession(*kit)))
        return kExitWriteError;
    if (!kit->HasLockBits()) {
        PrintError(context, "Zámek procesoru " + kit->ProcessorName() + " nelze nastavit");
        return kExitUsage;
    }
    TCommandLine line = context.line;
    line.lockMode = *mode;
    TCliContext locked{context.env, line};
    return LockAfterWrite(locked, *kit);
}

} // namespace kavro
