// The ISP bus's instruction values against the simulated chips: each is the
// instruction the chip takes it for, and its answer is the one asked for, on
// both bit paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/interrupt.h"
#include "link/isp_bus.h"
#include "link/kit_interface.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using testing_support::TSimFixture;

// Each case gets a fresh rig, so a chip erase or a lock write in one cannot change what the next
// one reads. The table runs twice, once for each bit path.
TEST(IspBus, EveryInstructionIsTheOneTheChipTakesItFor)
{
    struct TCase {
        const char* chip;
        TIspInstruction instruction;
        sim::TInstruction kind;
        std::uint8_t answer; // to the last byte
    };
    // Flash 0x0123 holds 0x5A, EEPROM 0x07FF holds 0xC3 (set below).
    const TCase cases[] = {
        {"AT89S52", TIspInstruction::ProgrammingEnable(), sim::TInstruction::ProgrammingEnable, kEnableAnswer},
        {"AT89S52", TIspInstruction::ReadSignature(1, 0x00), sim::TInstruction::ReadSignature, 0x52},
        {"AT89S8253", TIspInstruction::ReadSignature(1, 0x31), sim::TInstruction::ReadSignature, 0x73},
        {"AT89S52", TIspInstruction::ReadByte(0x0123), sim::TInstruction::ReadByte, 0x5A},
        {"AT89S52", TIspInstruction::ReadByte(0x0123, 0xEE), sim::TInstruction::ReadByte, 0x5A},
        {"AT89S52", TIspInstruction::WriteByte(0x0124, 0x00), sim::TInstruction::WriteByte, 0xFF},
        {"AT89S52", TIspInstruction::ReadLock(), sim::TInstruction::ReadLockBits, 0x00},
        {"AT89S52", TIspInstruction::WriteLock(0x01), sim::TInstruction::WriteLockBits, 0xFF},
        {"AT89S52", TIspInstruction::ChipErase(), sim::TInstruction::ChipErase, 0xFF},
        {"AT89S8253", TIspInstruction::ReadFuses(), sim::TInstruction::ReadFuses, sim::kDefaultFuses},
        {"AT89S8253", TIspInstruction::ReadEeprom(0x07FF), sim::TInstruction::ReadEeprom, 0xC3},
        {"AT89S8253", TIspInstruction::WriteEeprom(0x0001, 0x11), sim::TInstruction::WriteEeprom, 0xFF},
    };
    for (const bool fast : {false, true}) {
        for (const TCase& c : cases) {
            // The trace prints the first instruction byte in decimal, so a failing signature read
            // (0x28) shows as 40.
            SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.instruction.Bytes()[0]) +
                         (fast ? " fast" : " default"));
            TSimFixture f(c.chip, 1, fast);
            f.chip->Flash()[0x0123] = 0x5A;
            // A chip without EEPROM gives an empty range here, and index 0x07FF would lie outside
            // it.
            if (!f.chip->Eeprom().empty())
                f.chip->Eeprom()[0x07FF] = 0xC3;
            // The chip takes other instructions only once programming is enabled. Clearing the log
            // afterwards leaves the instruction under test as its one record; the table's own
            // enable case therefore goes to a chip that is already enabled.
            f.kit->ProgrammingEnable();
            f.chip->ClearLog();
            EXPECT_EQ(TKitSeam::Bus(*f.kit).Send(c.instruction), c.answer);
            const auto log = f.chip->Log();
            // An assertion, because log[0] below needs a record to exist.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].Kind, c.kind);
            EXPECT_EQ(log[0].Outcome, sim::TOutcome::Done);
            EXPECT_EQ(log[0].Length, c.instruction.Length());
            // The record's own range sets how many bytes are compared; the instruction's length is
            // checked separately above.
            EXPECT_TRUE(std::equal(log[0].Bytes.begin(), log[0].Bytes.end(), c.instruction.Bytes().begin()));
        }
    }
}

TEST(IspBus, APageReadAnswersEveryByteOfThePage)
{
    for (const bool fast : {false, true}) {
        TSimFixture f("AT89S51", 1, fast);
        auto flash = f.chip->Flash();
        // 3 is odd, so k * 3 cut to eight bits takes 256 different values (k = 100 gives 300,
        // stored as 44). A byte shifted, lost or repeated within the page shows in the comparison.
        for (std::size_t k = 0; k < 256; ++k)
            flash[0x0E00 + k] = static_cast<std::uint8_t>(k * 3);
        f.kit->ProgrammingEnable();
        // The two leading slots take what comes in while the instruction's first bytes go out; the
        // page data starts at index 2.
        std::array<std::uint8_t, 2 + 256> answers{};
        TKitSeam::Bus(*f.kit).Send(TIspInstruction::ReadPage(0x0E00, 256), answers);
        EXPECT_TRUE(std::equal(answers.begin() + 2, answers.end(), flash.begin() + 0x0E00)) << fast;
        EXPECT_EQ(f.chip->Log().back().Kind, sim::TInstruction::ReadPage);
    }
}

TEST(IspBus, ARaisedFlagStopsBeforeTheNextInstruction)
{
    TSimFixture f("AT89S52");
    TInterruptFlag flag;
    f.kit->SetInterruptFlag(&flag);
    f.kit->ProgrammingEnable();
    // Counted after the enable, so an equal count later shows that the read was stopped before the
    // chip saw it.
    const auto sent = f.chip->Instructions();
    flag.Raise(2);
    EXPECT_THROW(TKitSeam::Bus(*f.kit).Send(TIspInstruction::ReadByte(0)), TInterrupted);
    EXPECT_EQ(f.chip->Instructions(), sent);
    EXPECT_EQ(f.kit->TransferByte(0x00), 0xFF) << "a lone byte is not an instruction: it goes out";
}

} // namespace
} // namespace kavro
