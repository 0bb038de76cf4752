#include "link/lock_bits.h"

#include "core/exception.h"
#include "link/isp_bus.h"

namespace kavro {

namespace {

// A byte write cycle, with a margin: about 0.41 ms on the S51 family; the
// AT89S8253's is longer (about 4 ms, uncertain). The AT89S8252/S53's write
// cycle has no maximum in their data sheets ("typically" under 2.5 ms at
// 5 V, 10 ms at 2.7 V) and nothing can be read back to end the wait early:
// the slowest wait any source gives after a lock write.
constexpr std::uint32_t kLockWriteMs = 5;
constexpr std::uint32_t kUncheckedLockWriteMs = 100;
constexpr int kLowestMode = 1;
constexpr int kHighestMode = 4;

// LB1..LB3 (bit 0..2, 1 = programmed) for a lock mode.
constexpr std::uint8_t LockBitsFor(int mode)
{
    return static_cast<std::uint8_t>((1u << (mode - 1)) - 1);
}

// The same bits as a lock write carries them when it takes every bit at
// once: a 0 programs a bit, a 1 leaves it as it is (the AT89S8253's data
// sheet: "write a '0' to lock"; the AT89S8252/S53's: "set LB1, LB2 or LB3 =
// '0' to program lock bits").
constexpr std::uint8_t LockFieldFor(int mode)
{
    return static_cast<std::uint8_t>(~LockBitsFor(mode) & 0x07);
}

int ModeFromBits(std::uint8_t bits)
{
    int mode = kLowestMode;
    while (mode < kHighestMode && (bits & (1u << (mode - 1))) != 0)
        ++mode;
    return mode;
}

} // namespace

int TLockBits::ReadMode()
{
    if (FScheme.read == TLockRead::NotReadable)
        throw Exception("Zámek procesoru " + FProcessorName + " nelze sériově přečíst");
    const std::uint8_t answer = FBus.Send(TIspInstruction::ReadLock());
    auto bits = static_cast<std::uint8_t>((answer >> FScheme.readShift) & 0x07);
    if (FScheme.read == TLockRead::ProgrammedReadsZero)
        bits = static_cast<std::uint8_t>(~bits & 0x07);
    return ModeFromBits(bits);
}

void TLockBits::Program(std::uint8_t field)
{
    FBus.Send(FBus.Encoding().writeLock(field));
    FBus.PauseMs(FScheme.read == TLockRead::NotReadable ? kUncheckedLockWriteMs : kLockWriteMs);
}

TLockWriteResult TLockBits::WriteMode(int mode, std::uint8_t enableAnswer)
{
    if (mode < kLowestMode || mode > kHighestMode)
        throw Exception("Neplatný režim zámku: " + std::to_string(mode));
    // Its Programming Enable answers nothing either: the bits are sent, and
    // the caller must say that nothing was checked.
    if (FScheme.read == TLockRead::NotReadable) {
        if (mode > kLowestMode)
            Program(LockFieldFor(mode));
        return TLockWriteResult::Unchecked;
    }
    // An idle data line reads as every lock bit programmed on the S51
    // family, so the read-back alone cannot tell a set lock from a chip that
    // is no longer there: the Programming Enable just before must have been
    // answered.
    if (enableAnswer != kEnableAnswer)
        throw Exception("Procesor neodpovídá, zámek nebyl nastaven");
    if (FScheme.write == TLockWrite::OneModeEach) {
        for (int step = 2; step <= mode; ++step)
            Program(static_cast<std::uint8_t>(step - 1));
    } else if (mode > kLowestMode) {
        Program(LockFieldFor(mode));
    }
    const int reported = ReadMode();
    if (reported < mode)
        throw Exception("Zámek se nepodařilo nastavit: procesor hlásí režim " + std::to_string(reported) +
                        " místo " + std::to_string(mode));
    return TLockWriteResult::Checked;
}

// 0x21 answers the fuses in the low nibble; the meaning of each bit is not
// settled (sources disagree on the order), so they are only ever shown.
std::uint8_t ReadFuses(TIspBus& bus, const TChipDescriptor* chip, const std::string& processorName)
{
    if (chip == nullptr || chip->fuses == TFuseRead::None)
        throw Exception("Procesor " + processorName + " nemá pojistky ke čtení");
    return static_cast<std::uint8_t>(bus.Send(TIspInstruction::ReadFuses()) & 0x0F);
}

} // namespace kavro
