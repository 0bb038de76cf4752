// lock, and the lock bits after a write and in identify.
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "session/programming_session.h"
#include "session/status_texts.h"

namespace kavro {

void PrintLockState(TCliContext& context, TLORMAKITInterface& kit, TProgrammingSession& session)
{
    if (session.Presence() == TChipPresence::LockedHidden) {
        PrintLine(context, StatusText(TStatus::ProbablyLocked));
        return;
    }
    if (!kit.HasLockBits())
        return;
    PrintLine(context, "Zámek: " + std::to_string(session.LockMode()));
}

void RequireUnlocked(const TProgrammingSession& session, const std::string& what)
{
    if (session.Presence() == TChipPresence::LockedHidden)
        throw TCommandFailure(std::string(StatusText(TStatus::ProbablyLocked)) + ": " + what +
                                  " (zámek zruší jen smazání, kavro-cli erase)",
                              kExitWriteError);
}

int LockAfterWrite(TCliContext& context, TLORMAKITInterface& kit, TProgrammingSession& session)
{
    const int mode = *context.line.lockMode;
    TLockWriteResult result = TLockWriteResult::Checked;
    FailingWith(kExitWriteError, [&] { result = session.Lock(mode, true); });
    // Sent to a chip that cannot report its lock (nor that it is there):
    // never told as set.
    if (result == TLockWriteResult::Unchecked) {
        PrintLine(context, "Zámek " + std::to_string(mode) + " odeslán, neověřen");
        context.env.err << "Upozornění: zámek procesoru " << kit.ProcessorName()
                        << " nelze sériově přečíst, a tak nelze ověřit, zda je nastaven (ani zda procesor "
                           "v sadě je)\n";
        return kExitOk;
    }
    PrintLine(context, "Zámek: " + std::to_string(mode));
    // The read-back agreed, but it rests on the same unconfirmed bit order
    // and polarity as the write.
    if (kit.LockUncertain())
        context.env.err << "Upozornění: zámek procesoru " << kit.ProcessorName()
                        << " se zapisuje a čte podle nepotvrzených údajů\n";
    return kExitOk;
}

int CommandLock(TCliContext& context)
{
    return RunOnKit(context, TChipNeed::Answers, [&](TLORMAKITInterface& kit, TProgrammingSession& session) {
        // Its name is hidden, so its lock bits are unknown; it is locked already.
        RequireUnlocked(session, "zámek nelze nastavit");
        if (!kit.LockWritable())
            throw TCommandFailure("Zámek procesoru " + kit.ProcessorName() + " nelze nastavit" +
                                      LockRefusalReason(FindChipNamed(kit.ProcessorName())),
                                  kExitUsage);
        return LockAfterWrite(context, kit, session);
    });
}

} // namespace kavro
