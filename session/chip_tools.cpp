/*
 * Runs single chip jobs through a kit: comparing, blank checking, locking, and reading or writing
 * the data EEPROM. Direct chip access sits between ProgrammingEnable and a raised reset line; a
 * job that has written goes through Release, which waits first, while one that has only read
 * raises the line at once. Both verifying jobs read into a separate stream and leave the verdict
 * to Compare, so a mismatch comes back as a result, not as an exception.
 */
#include "session/chip_tools.h"

#include <string>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"

namespace kavro {

namespace {

constexpr int kFirstUnreadableMode = 3; // lock bit 2: reads answer 0xFF

// Gives the last write kSettleMs before the reset line changes; paths that only read need no such
// wait.
void Release(TLORMAKITInterface& kit)
{
    kit.Clock().SleepMs(TProgrammingSession::kSettleMs);
    kit.SetResetLine(true);
}

// defined, when given, names the bytes to compare.
TRunResult Compare(const TMemoryStream& expected, const TMemoryStream& actual,
                   const std::vector<bool>* defined = nullptr)
{
    TRunResult result;
    result.outcome = TRunOutcome::Ok;
    // The expected size sets the range: surplus bytes in actual are ignored, and an empty expected
    // stream gives Ok.
    const std::int64_t size = expected.Size();
    for (std::int64_t i = 0; i < size; ++i) {
        if (defined != nullptr && !(*defined)[static_cast<std::size_t>(i)])
            continue;
        const std::uint8_t want = expected.Memory()[i];
        // An address past the end of actual counts as 0xFF: with 4 bytes expected and 3 read,
        // address 3 matches only if 0xFF is expected there.
        const std::uint8_t got = i < actual.Size() ? actual.Memory()[i] : 0xFF;
        if (want != got) {
            result.outcome = TRunOutcome::Mismatch;
            result.mismatchAddress = i;
            result.expected = want;
            result.actual = got;
            // Only the lowest differing address is reported.
            break;
        }
    }
    return result;
}

void RequireEeprom(const TLORMAKITInterface& kit)
{
    if (kit.EepromSize() <= 0)
        throw Exception("Procesor " + kit.ProcessorName() + " nemá datovou paměť EEPROM");
}

} // namespace

TRunResult VerifyImage(TLORMAKITInterface& kit, TMemoryStream& image, ISessionObserver& observer)
{
    const auto size = static_cast<std::int32_t>(image.Size());
    observer.StepStarted(TSessionStep::Verify, size);
    TMemoryStream readBack;
    readBack.SetSize(size);
    kit.ProgrammingEnable();
    kit.ReadBack(readBack, image, size, [&observer](std::int32_t index) { observer.Progress(index); });
    kit.SetResetLine(true);
    observer.StepEnded(TSessionStep::Verify);
    image.SetPosition(0);
    // No mask is passed, so readBack has to hold 0xFF wherever the image does, or that address
    // counts as a mismatch.
    return Compare(image, readBack);
}

std::optional<std::int32_t> FirstProgrammedAddress(TLORMAKITInterface& kit, std::int32_t count,
                                                   ISessionObserver& observer)
{
    // The lock is checked before the flash is read. Mode 2 goes on to the read, mode 3 raises;
    // reset is raised before the throw, so the refusal does not leave the chip in programming
    // mode.
    if (kit.HasLockBits()) {
        kit.ProgrammingEnable();
        const int mode = kit.ReadLockMode();
        kit.SetResetLine(true);
        if (mode >= kFirstUnreadableMode)
            throw Exception("Procesor je uzamčen (zámek " + std::to_string(mode) + "), obsah nelze přečíst");
    }
    TProgrammingSession session(kit);
    TMemoryStream flash;
    session.Read(flash, count, observer);
    for (std::int32_t i = 0; i < flash.Size(); ++i)
        if (flash.Memory()[i] != 0xFF)
            return i;
    return std::nullopt;
}

void LockChip(TLORMAKITInterface& kit, int mode)
{
    kit.ProgrammingEnable();
    try {
        kit.WriteLockMode(mode);
    } catch (...) {
        // A failed lock raises reset without the settling wait and passes the kit's own exception
        // on.
        kit.SetResetLine(true);
        throw;
    }
    Release(kit);
}

int ChipLockMode(TLORMAKITInterface& kit)
{
    kit.ProgrammingEnable();
    const int mode = kit.ReadLockMode();
    kit.SetResetLine(true);
    return mode;
}

void ReadEeprom(TLORMAKITInterface& kit, TMemoryStream& destination, ISessionObserver& observer)
{
    RequireEeprom(kit);
    const std::int32_t size = kit.EepromSize();
    observer.StepStarted(TSessionStep::Read, size);
    // Emptied and rewound first, so the byte-by-byte writes below replace old content instead of
    // adding to it.
    destination.SetSize(0);
    destination.SetPosition(0);
    kit.ProgrammingEnable();
    for (std::int32_t address = 0; address < size; ++address) {
        const std::uint8_t byte = kit.ReadEepromByte(static_cast<std::uint16_t>(address));
        destination.Write(&byte, 1);
        observer.Progress(address);
    }
    kit.SetResetLine(true);
    destination.SetPosition(0);
    observer.StepEnded(TSessionStep::Read);
}

TRunResult WriteEeprom(TLORMAKITInterface& kit, TMemoryStream& data, ISessionObserver& observer,
                       const std::vector<bool>* defined)
{
    RequireEeprom(kit);
    const std::int32_t size = kit.EepromSize();
    if (data.Size() > size)
        throw Exception("Soubor se nevejde do paměti EEPROM procesoru " + kit.ProcessorName() + " o velikosti " +
                        std::to_string(size) + " B");
    const auto count = static_cast<std::int32_t>(data.Size());
    // The mask is indexed without a bounds check here and in Compare, so its length must equal the
    // data's. This and the checks above come before programming mode is entered, so refused input
    // leaves the EEPROM unchanged.
    if (defined != nullptr && defined->size() != static_cast<std::size_t>(count))
        throw Exception("Velikost dat a jejich masky se liší");
    // With three bytes and the mask {true, false, true}, addresses 0 and 2 are written, read back
    // and compared, while 1 is skipped in all three passes.
    const auto given = [&](std::int32_t address) {
        return defined == nullptr || (*defined)[static_cast<std::size_t>(address)];
    };
    observer.StepStarted(TSessionStep::Write, count);
    kit.ProgrammingEnable();
    for (std::int32_t address = 0; address < count; ++address) {
        if (!given(address))
            continue;
        kit.WriteEepromByte(static_cast<std::uint16_t>(address), data.Memory()[address]);
        observer.Progress(address);
    }
    Release(kit);
    observer.StepEnded(TSessionStep::Write);

    observer.StepStarted(TSessionStep::Verify, count);
    TMemoryStream readBack;
    kit.ProgrammingEnable();
    // Sized up front because the loop stores by address and leaves gaps at masked bytes; Compare
    // skips the same gaps.
    readBack.SetSize(count);
    for (std::int32_t address = 0; address < count; ++address) {
        if (!given(address))
            continue;
        readBack.Memory()[address] = kit.ReadEepromByte(static_cast<std::uint16_t>(address));
        observer.Progress(address);
    }
    kit.SetResetLine(true);
    observer.StepEnded(TSessionStep::Verify);
    data.SetPosition(0);
    return Compare(data, readBack, defined);
}

} // namespace kavro
