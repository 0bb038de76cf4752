// The chip commands on the simulated chip: lock bits, a chip whose lock
// hides its signature, compare-only, the blank check and the data EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exception.h"
#include "session/programming_session.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using sim::TInstruction;
using testing_support::StreamOf;
using testing_support::TSimFixture;

const char* const kLockChips[] = {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"};

// How many instructions of a kind the chip saw since its log was cleared.
std::size_t Seen(const sim::TSimKit& chip, TInstruction kind)
{
    const auto log = chip.Log();
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [kind](const auto& record) { return record.Kind == kind; }));
}

// --- lock bits -------------------------------------------------------------

TEST(LockBits, EveryModeIsSetReadBackAndClearedByTheErase)
{
    for (const char* name : kLockChips) {
        for (int mode = 2; mode <= 4; ++mode) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            TSimFixture rig(name);
            ASSERT_TRUE(rig.kit->HasLockBits());
            EXPECT_EQ(rig.kit->LockUncertain(), std::string(name) == "AT89S8253");
            EXPECT_EQ(TProgrammingSession(*rig.kit).LockMode(), 1);
            TProgrammingSession(*rig.kit).Lock(mode);
            // Mode m programs LB1..LB(m-1).
            EXPECT_EQ(rig.chip->LockBits(), (1u << (mode - 1)) - 1);
            EXPECT_FALSE(rig.chip->Rst()) << "the processor runs again";
            EXPECT_EQ(TProgrammingSession(*rig.kit).LockMode(), mode);
            TProgrammingSession session(*rig.kit);
            TSilentObserver quiet;
            session.Erase(quiet);
            EXPECT_EQ(rig.chip->LockBits(), 0u);
        }
    }
}

// The S51 family takes one mode per instruction, in order: asking for mode 4
// must send 2, 3 and 4, or the chip refuses the later ones.
TEST(LockBits, S51FamilyGetsTheModesOneAfterAnother)
{
    TSimFixture rig("AT89S52");
    rig.chip->ClearLog();
    TProgrammingSession(*rig.kit).Lock(4);
    std::vector<std::uint8_t> sent;
    for (const auto& record : rig.chip->Log())
        if (record.Kind == TInstruction::WriteLockBits) {
            sent.push_back(record.Bytes[1]);
            EXPECT_EQ(record.Outcome, sim::TOutcome::Done);
        }
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{0xE1, 0xE2, 0xE3}));
}

// The AT89S8253 takes every bit in one instruction, a 0 programming it: mode
// 2 (LB1) is 0xE6, mode 4 (all three) 0xE0.
TEST(LockBits, S8253GetsEveryBitAtOnceWithZeroProgramming)
{
    for (const auto& [mode, field] : {std::pair{2, 0xE6}, std::pair{3, 0xE4}, std::pair{4, 0xE0}}) {
        SCOPED_TRACE(mode);
        TSimFixture rig("AT89S8253");
        rig.chip->ClearLog();
        TProgrammingSession(*rig.kit).Lock(mode);
        std::vector<std::uint8_t> sent;
        for (const auto& record : rig.chip->Log())
            if (record.Kind == TInstruction::WriteLockBits)
                sent.push_back(record.Bytes[1]);
        EXPECT_EQ(sent, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(field)}));
        EXPECT_EQ(rig.chip->LockBits(), (1u << (mode - 1)) - 1);
    }
}

TEST(LockBits, WriteThatDidNotTakeIsAnError)
{
    // A chip already in mode 4 reads back 4 for a request of 2: fine.
    TSimFixture locked("AT89S51");
    locked.chip->SetLockMode(4);
    EXPECT_NO_THROW(TProgrammingSession(*locked.kit).Lock(2));
    EXPECT_THROW(TProgrammingSession(*locked.kit).Lock(5), Exception) << "there is no mode 5";

    // A chip taken out after identification: the S51 family's read-back of
    // an idle line (all ones) would claim mode 4, the S8253's mode 1. Either
    // way the lock must not be reported as set.
    for (const char* name : {"AT89S52", "AT89S8253"}) {
        SCOPED_TRACE(name);
        TSimFixture gone(name);
        gone.chip->RemoveChip();
        EXPECT_THROW(TProgrammingSession(*gone.kit).Lock(3), Exception);
        EXPECT_FALSE(gone.chip->Rst()) << "released after the refusal too";
    }

    TSimFixture none("AT89S52");
    none.chip->RemoveChip();
    none.kit->Reidentify();
    EXPECT_FALSE(none.kit->HasLockBits());
    EXPECT_THROW(TProgrammingSession(*none.kit).Lock(2), Exception);
}

// The AT89S8252/S53 have no serial lock read: a lock is refused unless the
// caller accepts that nothing is checked, then sent in one instruction and
// never read back. The chip keeps it: LB2 stops reads; the erase clears it.
TEST(LockBits, ThreeByteChipsAreLockedUncheckedAndTheChipKeepsTheLock)
{
    struct TCase {
        int mode;
        bool readable; // whether the flash still reads back
    };
    for (const char* name : {"AT89S8252", "AT89S53"}) {
        for (const TCase& c : {TCase{2, true}, TCase{3, false}, TCase{4, false}}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(c.mode));
            TSimFixture rig(name);
            EXPECT_FALSE(rig.kit->HasLockBits()) << "nothing to report";
            ASSERT_TRUE(rig.kit->LockWritable());
            rig.chip->ClearLog();
            EXPECT_THROW(TProgrammingSession(*rig.kit).Lock(c.mode), Exception);
            EXPECT_EQ(Seen(*rig.chip, TInstruction::WriteLockBits), 0u) << "refused before anything is sent";
            EXPECT_THROW(TProgrammingSession(*rig.kit).LockMode(), Exception);

            EXPECT_EQ(TProgrammingSession(*rig.kit).Lock(c.mode, true), TLockWriteResult::Unchecked);
            EXPECT_EQ(Seen(*rig.chip, TInstruction::WriteLockBits), 1u) << "every bit in one instruction";
            EXPECT_EQ(rig.chip->LockBits(), (1u << (c.mode - 1)) - 1);
            EXPECT_FALSE(rig.chip->Rst()) << "the processor runs again";

            rig.chip->Flash()[0] = 0x5A;
            TSilentObserver quiet;
            TMemoryStream flash;
            TProgrammingSession(*rig.kit).Read(flash, 1, quiet);
            EXPECT_EQ(flash.Memory()[0], c.readable ? 0x5A : 0xFF);
            // A write erases first, and the lock with it.
            TMemoryStream image = StreamOf({0x12, 0x34});
            EXPECT_EQ(TProgrammingSession(*rig.kit).Run(image, true, quiet).outcome, TRunOutcome::Ok);
            EXPECT_EQ(rig.chip->LockBits(), 0u);
            EXPECT_EQ(rig.chip->Flash()[1], 0x34);
        }
    }
    TSimFixture rig("AT89S8252");
    rig.chip->ClearLog();
    EXPECT_EQ(TProgrammingSession(*rig.kit).Lock(1, true), TLockWriteResult::Unchecked);
    EXPECT_EQ(Seen(*rig.chip, TInstruction::WriteLockBits), 0u) << "mode 1 programs nothing";
}

// --- a chip whose lock bits hide its signature ------------------------------

TEST(LockedChip, IsToldFromAnEmptySocketAndIdentifiedAgainAfterTheErase)
{
    const std::vector<std::uint8_t> program{0x02, 0x00, 0x30, 0x75, 0x81, 0x60};
    for (const char* name : kLockChips) {
        for (unsigned mode : {3u, 4u}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            TVirtualClock clock;
            auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel(name), clock);
            sim::TSimKit& chip = *lines;
            chip.SetLockMode(mode);
            auto kit = testing_support::KitOn(std::move(lines), 1, clock);
            EXPECT_TRUE((kit->Presence() == TChipPresence::LockedHidden));
            EXPECT_EQ(kit->ProcessorName(), "0xFFFFFF");
            EXPECT_EQ(kit->FlashSize(), 0);

            TProgrammingSession session(*kit);
            TMemoryStream image = StreamOf(program);
            TSilentObserver quiet;
            const TRunResult run = session.Run(image, true, quiet);
            EXPECT_EQ(run.outcome, TRunOutcome::Ok);
            EXPECT_EQ(kit->ProcessorName(), name);
            EXPECT_FALSE((kit->Presence() == TChipPresence::LockedHidden));
            EXPECT_TRUE(std::equal(program.begin(), program.end(), chip.Flash().begin()));
            EXPECT_EQ(chip.LockBits(), 0u);
        }
    }
}

TEST(LockedChip, EmptySocketsAreNotLockedChips)
{
    for (const bool miso : {true, false}) {
        TVirtualClock clock;
        auto kit = testing_support::KitOn(std::make_unique<sim::TNoChipKit>(miso), 1, clock);
        EXPECT_FALSE(kit->EnableAnswered());
        EXPECT_FALSE((kit->Presence() == TChipPresence::LockedHidden));
    }
    // Mode 2 leaves the signature readable: a plain identification.
    TVirtualClock clock;
    auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
    lines->SetLockMode(2);
    auto kit = testing_support::KitOn(std::move(lines), 1, clock);
    EXPECT_TRUE(kit->EnableAnswered());
    EXPECT_FALSE((kit->Presence() == TChipPresence::LockedHidden));
    EXPECT_EQ(kit->ProcessorName(), "AT89S52");
}

TEST(LockedChip, EraseButtonIdentifiesItAgainToo)
{
    TVirtualClock clock;
    auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S51"), clock);
    lines->SetLockMode(3);
    auto kit = testing_support::KitOn(std::move(lines), 1, clock);
    ASSERT_TRUE((kit->Presence() == TChipPresence::LockedHidden));
    // The start-up keeps the phase its 0x69 came in; the erase still names the chip.
    TProgrammingSession session(*kit);
    TSilentObserver quiet;
    session.Erase(quiet);
    EXPECT_EQ(kit->ProcessorName(), "AT89S51");
    EXPECT_TRUE(TKitSeam::SampleEarly(*kit));
}

// --- compare only and the blank check --------------------------------------

TEST(CompareOnly, NamesTheFirstDifferenceAndChangesNothing)
{
    TSimFixture rig("AT89S52");
    std::fill(rig.chip->Flash().begin(), rig.chip->Flash().begin() + 4, std::uint8_t{0x11});
    rig.chip->Flash()[0x102] = 0x5A;
    rig.chip->ClearLog();
    TSilentObserver quiet;

    TMemoryStream same = StreamOf({0x11, 0x11, 0x11, 0x11});
    EXPECT_EQ(TProgrammingSession(*rig.kit).Verify(same, quiet).outcome, TRunOutcome::Ok);

    // 0xFF in the file is not compared: a write would not program it.
    std::vector<std::uint8_t> bytes(0x104, 0xFF);
    bytes[0] = 0x11;
    bytes[0x102] = 0x5B;
    bytes[0x103] = 0x00;
    TMemoryStream other = StreamOf(bytes);
    const TRunResult result = TProgrammingSession(*rig.kit).Verify(other, quiet);
    EXPECT_EQ(result.outcome, TRunOutcome::Mismatch);
    EXPECT_EQ(result.mismatchAddress, 0x102);
    EXPECT_EQ(result.expected, 0x5B);
    EXPECT_EQ(result.actual, 0x5A);

    EXPECT_EQ(Seen(*rig.chip, TInstruction::ChipErase), 0u);
    EXPECT_EQ(Seen(*rig.chip, TInstruction::WriteByte), 0u);
    EXPECT_EQ(rig.chip->Flash()[0x103], 0xFF);
    EXPECT_FALSE(rig.chip->Rst());
}

TEST(BlankCheck, FindsTheFirstProgrammedByteAnywhereInTheFlash)
{
    struct TCase {
        const char* chip;
        std::int32_t programmed; // -1: none
    };
    for (const TCase& c : {TCase{"AT89S51", -1}, TCase{"AT89S51", 0}, TCase{"AT89S52", 0x1FFF},
                           TCase{"AT89S8253", 0x2FFF}, TCase{"AT89S8253", -1}}) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.programmed));
        TSimFixture rig(c.chip);
        if (c.programmed >= 0) {
            rig.chip->Flash()[static_cast<std::size_t>(c.programmed)] = 0x7F;
            rig.chip->Flash()[rig.chip->Flash().size() - 1] = 0x00;
        }
        TSilentObserver quiet;
        const auto first = TProgrammingSession(*rig.kit).FirstProgrammedAddress(rig.kit->FlashSize(), quiet);
        if (c.programmed < 0)
            EXPECT_FALSE(first.has_value());
        else
            EXPECT_EQ(first, c.programmed);
    }
}

// A chip in mode 3 or 4 reads 0xFF everywhere: it must not pass for blank.
TEST(BlankCheck, ReadProtectedChipIsNotCalledBlank)
{
    TSimFixture rig("AT89S52");
    rig.chip->Flash()[5] = 0x00;
    TProgrammingSession(*rig.kit).Lock(3);
    TSilentObserver quiet;
    EXPECT_THROW(TProgrammingSession(*rig.kit).FirstProgrammedAddress(rig.kit->FlashSize(), quiet), Exception);
    EXPECT_FALSE(rig.chip->Rst());
}

// --- the AT89S8253's data EEPROM --------------------------------------------

TEST(DataEeprom, WrittenVerifiedAndReadWhole)
{
    TSimFixture rig("AT89S8253");
    ASSERT_EQ(rig.kit->EepromSize(), 2048);
    std::vector<std::uint8_t> data(2048);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    rig.chip->Eeprom()[0] = 0x00; // the EEPROM's write replaces, it does not AND
    TMemoryStream stream = StreamOf(data);
    TSilentObserver quiet;
    rig.chip->ClearLog();
    EXPECT_EQ(TProgrammingSession(*rig.kit).WriteEeprom(stream, quiet).outcome, TRunOutcome::Ok);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.chip->Eeprom().begin()));
    EXPECT_EQ(rig.chip->Count(sim::TOutcome::Busy), 0u) << "every write was polled to its end";
    EXPECT_EQ(Seen(*rig.chip, TInstruction::ChipErase), 0u);

    rig.chip->Eeprom()[100] ^= 0x01;
    TMemoryStream back;
    TProgrammingSession(*rig.kit).ReadEeprom(back, quiet);
    ASSERT_EQ(back.Size(), 2048);
    EXPECT_EQ(back.Memory()[100], data[100] ^ 0x01);
    EXPECT_EQ(back.Memory()[2047], data[2047]);
    EXPECT_FALSE(rig.chip->Rst());
}

// A chip that never ends its cycle (here: gone after identification) costs
// the 5 ms cap per byte, and the verification reports it.
TEST(DataEeprom, PollingGivesUpAtItsCap)
{
    TSimFixture rig("AT89S8253");
    rig.chip->RemoveChip();
    TSilentObserver quiet;
    const auto spentMs = [&rig, &quiet](std::vector<std::uint8_t> bytes, TRunResult& result) {
        TMemoryStream data = StreamOf(bytes);
        const std::int64_t start = rig.clock.Peek();
        result = TProgrammingSession(*rig.kit).WriteEeprom(data, quiet);
        return (rig.clock.Peek() - start) * 1000 / rig.clock.Frequency();
    };
    TRunResult result;
    const std::int64_t overhead = spentMs({}, result); // the enables and releases
    const std::int64_t polled = spentMs({0x00, 0x01, 0x02}, result) - overhead;
    EXPECT_EQ(result.outcome, TRunOutcome::Mismatch);
    EXPECT_EQ(result.mismatchAddress, 0);
    EXPECT_EQ(result.actual, 0xFF);
    EXPECT_GE(polled, 3 * 5);
    EXPECT_LE(polled, 3 * 5 + 3);
}

TEST(DataEeprom, ChipsWithoutOneAndFilesTooLargeAreRefused)
{
    TSimFixture s52("AT89S52");
    TMemoryStream data = StreamOf({1, 2, 3});
    TSilentObserver quiet;
    EXPECT_EQ(s52.kit->EepromSize(), 0);
    EXPECT_THROW(TProgrammingSession(*s52.kit).WriteEeprom(data, quiet), Exception);
    TMemoryStream back;
    EXPECT_THROW(TProgrammingSession(*s52.kit).ReadEeprom(back, quiet), Exception);

    TSimFixture s8253("AT89S8253");
    TMemoryStream big = StreamOf(std::vector<std::uint8_t>(2049, 0x00));
    s8253.chip->ClearLog();
    EXPECT_THROW(TProgrammingSession(*s8253.kit).WriteEeprom(big, quiet), Exception);
    EXPECT_EQ(Seen(*s8253.chip, TInstruction::WriteEeprom), 0u) << "nothing written before the refusal";
}

TEST(Fuses, ReadOnTheS8253Only)
{
    TSimFixture rig("AT89S8253");
    rig.chip->SetFuses(0x0B);
    rig.kit->ProgrammingEnable();
    EXPECT_EQ(TKitSeam::ReadFuses(*rig.kit), 0x0B);
    TSimFixture other("AT89S51");
    other.kit->ProgrammingEnable();
    EXPECT_THROW(TKitSeam::ReadFuses(*other.kit), Exception);
}

} // namespace
} // namespace kavro
