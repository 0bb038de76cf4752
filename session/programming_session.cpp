/*
 * Carries out the commands on a chip: write, erase, reset, read, verify, lock bits and data
 * EEPROM. A command typically checks that a chip answers, takes a TProgrammingMode guard, enters
 * programming mode, works through FKit and lets the processor go, with a settle wait after writes
 * and erases. If anything throws on the way, the guard's destructor releases the reset line. The
 * observer hears of a step's start before the lines move and of its end only when it succeeded.
 * Write and verify results come from Compare, which works on streams after the chip has been
 * released.
 */
#include "session/programming_session.h"

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "session/programming_mode.h"

namespace kavro {

namespace {

constexpr int kFirstUnreadableMode = 3; // lock bit 2: reads answer 0xFF

// Whether the byte at address is one to work on: all of them without defined.
bool Defined(const std::vector<bool>* defined, std::int64_t address)
{
    // The index is not checked, so the mask needs one flag for each byte of data; WriteEeprom
    // makes sure of that before it uses one.
    return defined == nullptr || (*defined)[static_cast<std::size_t>(address)];
}

// The first difference between what should be there and what was read; a
// read shorter than expected reads as erased beyond its end.
// defined, when given, names the bytes to compare.
TRunResult Compare(const TMemoryStream& expected, const TMemoryStream& actual,
                   const std::vector<bool>* defined = nullptr)
{
    TRunResult result;
    result.outcome = TRunOutcome::Ok;
    const std::int64_t size = expected.Size();
    // An empty expected stream compares nothing and stays Ok. The loop stops at the first
    // difference, so the result holds the lowest address that differs.
    for (std::int64_t i = 0; i < size; ++i) {
        if (!Defined(defined, i))
            continue;
        const std::uint8_t want = expected.Memory()[i];
        const std::uint8_t got = i < actual.Size() ? actual.Memory()[i] : 0xFF;
        if (want != got) {
            result.outcome = TRunOutcome::Mismatch;
            result.mismatchAddress = i;
            result.expected = want;
            result.actual = got;
            break;
        }
    }
    return result;
}

} // namespace

std::string MismatchText(const TRunResult& result)
{
    const auto hex = [](std::int64_t value, int digits) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text = "0x";
        // Goes from the top digit down: 0x1F with 4 digits shifts by 12, 8, 4 and 0 and gives
        // 0x001F.
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            text += kDigits[(value >> shift) & 0xF];
        return text;
    };
    return "Obsah se liší na adrese " + hex(result.mismatchAddress, 4) + ": soubor " + hex(result.expected, 2) +
           ", procesor " + hex(result.actual, 2);
}

TStatus OutcomeStatus(TRunOutcome outcome)
{
    // No default case, so a compiler can warn of an outcome added later; NotVerified goes on to
    // the return below.
    switch (outcome) {
    case TRunOutcome::Ok: return TStatus::WriteOk;
    case TRunOutcome::Mismatch: return TStatus::WriteError;
    case TRunOutcome::NotVerified: break;
    }
    return TStatus::NotVerified;
}

TProgrammingSession::TProgrammingSession(TLORMAKITInterface& kit) : FKit(kit) {}

void TProgrammingSession::RequireChip() const
{
    // A hidden signature answers as a chip: it can be erased, which unlocks
    // it. Whatever else the front ends say about it is their own notice.
    if (!ChipAnswers())
        throw Exception(kNoChipMessage);
}

// Run itself calls CheckImageFits only after it has erased a chip with a hidden signature. A
// caller who wants an oversized image refused while the chip still has its content calls this
// first.
void TProgrammingSession::CheckImage(const TMemoryStream& image) const
{
    FKit.CheckImageFits(image);
}

// A chip whose lock bits hid its signature made the start-up pick the
// wrong sampling phase; the erase cleared them, so it is identified afresh
// (both phases) and put back into programming mode.
bool TProgrammingSession::EraseAndIdentify()
{
    // Taken before the erase, as Reidentify may change the answer. The caller gets it back as a
    // sign that the chip may now turn out to be another than the one assumed so far.
    const bool hidden = FKit.Presence() == TChipPresence::LockedHidden;
    FKit.ChipErase();
    if (hidden) {
        FKit.Reidentify();
        FKit.ProgrammingEnable();
    }
    return hidden;
}

// Fills readBack with as many bytes as the image has and leaves the comparison to the caller, by
// which time the processor runs again. Nothing is written here, so a plain Leave without the
// settle wait is enough.
void TProgrammingSession::ReadBackStep(TMemoryStream& image, TMemoryStream& readBack, ISessionObserver& observer)
{
    // Images are at most 64 KiB, well within int32.
    const auto size = static_cast<std::int32_t>(image.Size());
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Verify, size);
    mode.Enter();
    readBack.SetSize(size);
    FKit.ReadBack(readBack, image, size, [&observer](std::int32_t index) { observer.Progress(index); });
    mode.Leave();
    observer.StepEnded(TSessionStep::Verify);
}

TRunResult TProgrammingSession::Run(TMemoryStream& image, bool verify, ISessionObserver& observer)
{
    // A chip only named, never read, might not be there at all.
    verify = verify || FKit.ChipNamed();
    const auto size = static_cast<std::int32_t>(image.Size());
    RequireChip();
    TMemoryStream confirmation;
    // Stays false when verify is set, as the full read-back then decides the result.
    bool confirmed = false;
    {
        // The block ends this guard before ReadBackStep makes its own, so two guards never share
        // the reset line.
        TProgrammingMode mode(FKit);
        observer.StepStarted(TSessionStep::Write, size);
        mode.Enter();
        if (EraseAndIdentify()) {
            // Written anyway, the image would wrap around the smaller flash.
            try {
                FKit.CheckImageFits(image);
            } catch (const Exception& e) {
                // A type of its own lets the caller tell this case, where the old content is
                // already gone, from a refusal that left the chip as it was.
                throw TImageDoesNotFitErased(e.Message() + "; procesor byl smazán, nic nebylo zapsáno");
            }
        }
        FKit.WriteImage(image, [&observer](std::int32_t index) { observer.Progress(index); });
        // Has to happen before the processor is let go, since it works on the chip in programming
        // mode.
        if (!verify)
            confirmed = FKit.ConfirmWritten(image, confirmation);
        mode.LeaveSettled();
        observer.StepEnded(TSessionStep::Write);
    }

    TRunResult result;
    if (verify) {
        TMemoryStream readBack;
        ReadBackStep(image, readBack, observer);
        result = Compare(image, readBack);
    } else if (confirmed) {
        // What the write read back to be sure of itself: a byte the chip
        // still does not hold is a write error, not a run left unverified.
        result = Compare(image, confirmation);
        // A match here is still reported as NotVerified, because no verification was asked for;
        // only a mismatch is passed on as it is.
        if (result.outcome == TRunOutcome::Ok)
            result.outcome = TRunOutcome::NotVerified;
    }
    image.SetPosition(0);
    return result;
}

void TProgrammingSession::Erase(ISessionObserver& observer)
{
    RequireChip();
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Erase, 0);
    mode.Enter();
    // The result is not needed: there is no image whose size would have to be checked against the
    // chip found.
    EraseAndIdentify();
    mode.LeaveSettled();
    observer.StepEnded(TSessionStep::Erase);
}

void TProgrammingSession::Reset(ISessionObserver& observer)
{
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Reset, 0);
    // The line goes run, 100 ms, reset, 100 ms, run. The first Leave gives the pulse a clear start
    // even when the processor was being held in reset, and the second wait gives it its length. No
    // chip has to answer, as only the reset line is used.
    mode.Leave();
    FKit.Clock().SleepMs(TProgrammingMode::kSettleMs);
    mode.Hold();
    FKit.Clock().SleepMs(TProgrammingMode::kSettleMs);
    mode.Leave();
    observer.StepEnded(TSessionStep::Reset);
}

void TProgrammingSession::Read(TMemoryStream& destination, std::int32_t count, ISessionObserver& observer)
{
    RequireChip();
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Read, count);
    mode.Enter();
    FKit.ReadFlash(destination, count, [&observer](std::int32_t index) { observer.Progress(index); });
    mode.Leave();
    observer.StepEnded(TSessionStep::Read);
}

TRunResult TProgrammingSession::Verify(TMemoryStream& image, ISessionObserver& observer)
{
    RequireChip();
    TMemoryStream readBack;
    ReadBackStep(image, readBack, observer);
    image.SetPosition(0);
    return Compare(image, readBack);
}

std::optional<std::int32_t> TProgrammingSession::FirstProgrammedAddress(std::int32_t count,
                                                                        ISessionObserver& observer)
{
    RequireChip();
    if (FKit.HasLockBits()) {
        // LockMode has its own guard and leaves programming mode again, so Read below enters it
        // afresh.
        const int mode = LockMode();
        if (mode >= kFirstUnreadableMode)
            throw Exception("Procesor je uzamčen (zámek " + std::to_string(mode) + "), obsah nelze přečíst");
    }
    TMemoryStream flash;
    // All count bytes are fetched before the search begins, so the progress runs to the end even
    // when address 0 is programmed.
    Read(flash, count, observer);
    for (std::int32_t i = 0; i < flash.Size(); ++i)
        if (flash.Memory()[i] != 0xFF)
            return i;
    return std::nullopt;
}

TLockWriteResult TProgrammingSession::Lock(int mode, bool acceptUnchecked)
{
    RequireChip();
    // Stops only a lock that can be written but not read back, unless the caller accepts that. A
    // chip whose lock cannot be written passes this test and is left to WriteLockMode.
    if (FKit.LockWritable() && !FKit.HasLockBits() && !acceptUnchecked)
        throw Exception("Zámek procesoru " + FKit.ProcessorName() +
                        " nelze sériově přečíst, a tak ani ověřit: zde se nenastavuje");
    TProgrammingMode programming(FKit);
    programming.Enter();
    const TLockWriteResult result = FKit.WriteLockMode(mode);
    programming.LeaveSettled();
    return result;
}

int TProgrammingSession::LockMode()
{
    RequireChip();
    TProgrammingMode programming(FKit);
    programming.Enter();
    const int mode = FKit.ReadLockMode();
    programming.Leave();
    return mode;
}

void TProgrammingSession::RequireEeprom() const
{
    if (FKit.EepromSize() <= 0)
        throw Exception("Procesor " + FKit.ProcessorName() + " nemá datovou paměť EEPROM");
}

void TProgrammingSession::ReadEepromBytes(TMemoryStream& destination, std::int32_t count, ISessionObserver& observer,
                                          const std::vector<bool>* defined)
{
    // Sized for all addresses, so that a byte's index is its address. Those the mask leaves out
    // are not read, and Compare skips them by the same mask, so their content does not matter.
    destination.SetSize(count);
    for (std::int32_t address = 0; address < count; ++address) {
        if (!Defined(defined, address))
            continue;
        destination.Memory()[address] = FKit.ReadEepromByte(static_cast<std::uint16_t>(address));
        // Reports the address, not a count of bytes done: with only 0 and 5 flagged, the observer
        // hears 0 and then 5.
        observer.Progress(address);
    }
}

void TProgrammingSession::ReadEeprom(TMemoryStream& destination, ISessionObserver& observer)
{
    RequireChip();
    RequireEeprom();
    const std::int32_t size = FKit.EepromSize();
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Read, size);
    mode.Enter();
    ReadEepromBytes(destination, size, observer);
    mode.Leave();
    destination.SetPosition(0);
    observer.StepEnded(TSessionStep::Read);
}

TRunResult TProgrammingSession::WriteEeprom(TMemoryStream& data, ISessionObserver& observer,
                                            const std::vector<bool>* defined)
{
    RequireChip();
    RequireEeprom();
    const std::int32_t size = FKit.EepromSize();
    // The size and mask checks stand before the guard and the first write, so a refused call
    // leaves the EEPROM as it was.
    if (data.Size() > size)
        throw Exception("Soubor se nevejde do paměti EEPROM procesoru " + FKit.ProcessorName() + " o velikosti " +
                        std::to_string(size) + " B");
    const auto count = static_cast<std::int32_t>(data.Size());
    if (defined != nullptr && defined->size() != static_cast<std::size_t>(count))
        throw Exception("Velikost dat a jejich masky se liší");
    TProgrammingMode mode(FKit);
    observer.StepStarted(TSessionStep::Write, count);
    mode.Enter();
    for (std::int32_t address = 0; address < count; ++address) {
        if (!Defined(defined, address))
            continue;
        FKit.WriteEepromByte(static_cast<std::uint16_t>(address), data.Memory()[address]);
        observer.Progress(address);
    }
    // One guard serves both halves: the processor is let go after the writes, and the second Enter
    // takes it back for the reading.
    mode.LeaveSettled();
    observer.StepEnded(TSessionStep::Write);

    observer.StepStarted(TSessionStep::Verify, count);
    TMemoryStream readBack;
    mode.Enter();
    ReadEepromBytes(readBack, count, observer, defined);
    mode.Leave();
    observer.StepEnded(TSessionStep::Verify);
    data.SetPosition(0);
    return Compare(data, readBack, defined);
}

} // namespace kavro
