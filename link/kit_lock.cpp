// Lock bits, the AT89S8253's fuses and a second identification.
#include <array>
#include <string>

#include "core/clock.h"
#include "core/exception.h"
#include "link/kit_interface.h"

namespace kavro {

namespace {

constexpr std::uint8_t kLockPrefix = 0xAC;
constexpr std::uint8_t kWriteLockBase = 0xE0;
constexpr std::uint8_t kReadLock = 0x24;
constexpr std::uint8_t kReadFuses = 0x21;
// A byte write cycle, with a margin: about 0.41 ms on the S51 family; the
// AT89S8253's is longer (about 4 ms, uncertain).
constexpr std::uint32_t kLockWriteMs = 5;
constexpr int kLowestMode = 1;
constexpr int kHighestMode = 4;

// How a chip takes and reports its lock bits LB1..LB3 (mode 2 = LB1,
// mode 3 = LB1 LB2, mode 4 = all three).
struct TLockScheme {
    const char* chip;
    // true: one instruction per mode, 0xE0 | (mode - 1), in order (the S51
    // family); false: one instruction carrying every bit, 0xE0 | LB3 LB2 LB1.
    bool stepwise;
    int readShift;          // where LB1 sits in the answer; LB2 and LB3 follow
    bool programmedReadsOne;
    bool uncertain;
};

// The AT89S8253 row follows its data sheet as peers read it; the bit
// positions in both instructions and the read polarity are not confirmed
// on silicon.
constexpr std::array<TLockScheme, 5> kLockSchemes{{
    {"AT89S51", true, 2, true, false},
    {"AT89S52", true, 2, true, false},
    {"AT89LS51", true, 2, true, false},
    {"AT89LS52", true, 2, true, false},
    {"AT89S8253", false, 0, false, true},
}};

const TLockScheme* LockSchemeFor(const std::string& processorName)
{
    for (const TLockScheme& scheme : kLockSchemes)
        if (processorName == scheme.chip)
            return &scheme;
    return nullptr;
}

// LB1..LB3 (bit 0..2, 1 = programmed) for a lock mode.
constexpr std::uint8_t LockBitsFor(int mode)
{
    return static_cast<std::uint8_t>((1u << (mode - 1)) - 1);
}

int ModeFromBits(std::uint8_t bits)
{
    int mode = kLowestMode;
    while (mode < kHighestMode && (bits & (1u << (mode - 1))) != 0)
        ++mode;
    return mode;
}

} // namespace

bool TLORMAKITInterface::HasLockBits() const
{
    return LockSchemeFor(FProcessorName) != nullptr;
}

bool TLORMAKITInterface::LockUncertain() const
{
    const TLockScheme* scheme = LockSchemeFor(FProcessorName);
    return scheme != nullptr && scheme->uncertain;
}

int TLORMAKITInterface::ReadLockMode()
{
    const TLockScheme* scheme = LockSchemeFor(FProcessorName);
    if (scheme == nullptr)
        throw Exception("Zámek procesoru " + FProcessorName + " nelze číst");
    FTx[0] = kReadLock;
    FTx[1] = 0x00;
    FTx[2] = 0x00;
    FTx[3] = 0x00;
    SendInstruction(4);
    std::uint8_t bits = static_cast<std::uint8_t>((FRx[3] >> scheme->readShift) & 0x07);
    if (!scheme->programmedReadsOne)
        bits = static_cast<std::uint8_t>(~bits & 0x07);
    return ModeFromBits(bits);
}

void TLORMAKITInterface::WriteLockMode(int mode)
{
    const TLockScheme* scheme = LockSchemeFor(FProcessorName);
    if (scheme == nullptr)
        throw Exception("Zámek procesoru " + FProcessorName + " nelze nastavit");
    if (mode < kLowestMode || mode > kHighestMode)
        throw Exception("Neplatný režim zámku: " + std::to_string(mode));
    // An idle data line reads as every lock bit programmed on the S51
    // family, so the read-back alone cannot tell a set lock from a chip that
    // is no longer there: the Programming Enable just before must have been
    // answered.
    if (FLastEnableAnswer != kEnableAnswer)
        throw Exception("Procesor neodpovídá, zámek nebyl nastaven");
    const auto send = [this](std::uint8_t code) {
        FTx[0] = kLockPrefix;
        FTx[1] = static_cast<std::uint8_t>(kWriteLockBase | code);
        FTx[2] = 0x00;
        FTx[3] = 0x00;
        SendInstruction(4);
        FClock.SleepMs(kLockWriteMs);
    };
    if (scheme->stepwise) {
        for (int step = 2; step <= mode; ++step)
            send(static_cast<std::uint8_t>(step - 1));
    } else if (mode > kLowestMode) {
        send(LockBitsFor(mode));
    }
    const int reported = ReadLockMode();
    if (reported < mode)
        throw Exception("Zámek se nepodařilo nastavit: procesor hlásí režim " + std::to_string(reported) +
                        " místo " + std::to_string(mode));
}

// 0x21 answers the fuses in the low nibble; the meaning of each bit is not
// settled (sources disagree on the order), so they are only ever shown.
std::uint8_t TLORMAKITInterface::ReadFuses()
{
    if (FProcessorName != "AT89S8253")
        throw Exception("Procesor " + FProcessorName + " nemá pojistky ke čtení");
    FTx[0] = kReadFuses;
    FTx[1] = 0x00;
    FTx[2] = 0x00;
    FTx[3] = 0x00;
    SendInstruction(4);
    return static_cast<std::uint8_t>(FRx[3] & 0x0F);
}

// What a chip in lock mode 3 or 4 answers to signature reads is not
// documented (uncertain): an idle data line gives all ones, so those are
// expected, and all zeros are taken as well. Only the 0x69 answer to
// Programming Enable tells such a chip from an empty socket.
bool TLORMAKITInterface::SignatureHidden() const
{
    return FEnableAnswered && (FSignature == 0xFFFFFF || FSignature == 0x000000);
}

void TLORMAKITInterface::Reidentify()
{
    StartUp();
}

} // namespace kavro
