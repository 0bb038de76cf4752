// The chip table walked row by row against the simulator: each row's facts
// agree with its chip model, and the link identifies, writes, verifies,
// locks and reads the chip by that row alone. A new row is tested here
// without a line of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/chip_identification.h"
#include "link/chip_table.h"
#include "link/flash_strategy.h"
#include "link/isp_bus.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "link/serial_transport.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using testing_support::KitOn;
using testing_support::StreamOf;
using testing_support::TSimFixture;

// What the model answers a signature read at an address (0xFF: nothing).
std::uint8_t ModelSignatureAt(const sim::TChipModel& model, TSignatureAddress address)
{
    // Each address byte is masked before it is compared, so a cell whose mask has clear bits
    // answers for a range of addresses. The first cell that matches wins. With the cells {0xFF,
    // 0x00, 0xFF, 0x40, 0x1E} and {0xFF, 0x00, 0xFF, 0x41, 0x9A}, address 0x00/0x41 fails the
    // first on its low byte and gets 0x9A from the second.
    for (const sim::TSignatureCell& cell : model.Signature)
        if ((address.high & cell.Byte2Mask) == cell.Byte2 && (address.low & cell.Byte3Mask) == cell.Byte3)
            return cell.Value;
    return 0xFF;
}

TEST(ChipTable, EveryRowAgreesWithItsSimulatorModel)
{
    // The names seen are kept for the comparison after the loop. The loop itself finds a row
    // without a model; only the set comparison finds a model without a row.
    std::set<std::string> rows;
    for (const TChipDescriptor& row : ChipTable()) {
        SCOPED_TRACE(std::string(row.name));
        rows.emplace(row.name);
        const sim::TChipModel* model = sim::FindChipModel(row.name);
        // This has to be an ASSERT, because the model is dereferenced from here on. It ends the
        // whole test, so the rows after the failing one are not checked in that run.
        ASSERT_NE(model, nullptr) << "a row without a simulator model";
        EXPECT_EQ(row.flashSize, static_cast<std::int32_t>(model->FlashSize));
        EXPECT_EQ(row.flashPageSize, static_cast<std::int32_t>(model->PageBytes));
        EXPECT_EQ(row.eepromPageSize, static_cast<std::int32_t>(model->EepromPageBytes));
        // Comparing two truth values checks both directions: a row that claims page instructions
        // its model lacks fails, and so does a row that leaves out those its model has.
        EXPECT_EQ(FastModeOn(row), model->Pages != sim::TPageInstructions::None);
        EXPECT_EQ(row.pageWrite == TFlashPageWrite::ByteCycles, model->Pages == sim::TPageInstructions::ReadAndWrite);
        EXPECT_EQ(row.pageWrite == TFlashPageWrite::Buffered,
                  model->Pages == sim::TPageInstructions::ReadAndBufferedWrite);
        EXPECT_EQ(row.flashRead == TFlashRead::PagesAndPolling, model->Pages == sim::TPageInstructions::ReadAndWrite)
            << "data polling is relied on only where the model has it";
        if (row.pageWrite == TFlashPageWrite::Buffered) {
            // The row's times are lower bounds on what the link waits, so they may exceed the
            // model's cycle but not fall below it.
            EXPECT_GE(row.pageWriteUs, model->PageWriteUs);
        }
        // The row counts milliseconds and the model microseconds: a model with EraseUs of 500'000
        // needs a row of at least 500 ms.
        EXPECT_GE(row.fastEraseMs * 1000, model->EraseUs);
        // A chip read while the clock is high may be of either mode.
        if (row.phase != TSamplePhase::DuringPulse) {
            EXPECT_EQ(row.phase == TSamplePhase::BeforePulse, model->Mode == sim::TSpiMode::Mode0);
        }
        // This goes one way only. A row may be Uncertain although its model has data polling.
        if (model->Polling == sim::TDataPolling::None) {
            EXPECT_EQ(row.timing, TCertainty::Uncertain) << "a chip without data polling has its bytes read back";
        }
        EXPECT_EQ(row.instructions == TInstructionSet::ThreeByte, model->Protocol == sim::TProtocol::ThreeByte);
        // The model's shortest clock phase at the slowest crystal (3 MHz).
        EXPECT_GE(std::max(row.minBitPhaseUs, 3u) * 3, model->MinPhaseOsc);
        // The model has one lock style where the row has separate facts for writing and reading,
        // so both are tied to the same flag. A row without a lock leaves the model's style
        // unchecked.
        if (row.lock) {
            const bool modes = model->Lock == sim::TLockStyle::Modes;
            EXPECT_EQ(row.lock->write == TLockWrite::OneModeEach, modes);
            EXPECT_EQ(row.lock->read == TLockRead::ProgrammedReadsOne, modes);
        }
        EXPECT_EQ(row.eepromSize, static_cast<std::int32_t>(model->EepromSize));
        EXPECT_EQ(row.fuses == TFuseRead::LowNibble, model->Fuses == sim::TFuseInstruction::Read);
        // The model's cycle on the slowest crystal the chips are run at (3 MHz).
        EXPECT_GE(row.byteWriteUs, model->WriteCycleUs + (model->WriteCycleOsc + 2) / 3);
        // The addresses are compared, not the contents, so two rows sharing a name fail here: the
        // lookup can return only one of them.
        EXPECT_EQ(FindChipNamed(row.name), &row);
        // A row the user names must not be reachable through its signature field, and there are no
        // signature cells to compare, so the remaining checks are skipped.
        if (row.identifiedBy == TIdentifiedBy::UserNaming) {
            EXPECT_TRUE(model->Signature.empty()) << "named because it has no signature to read";
            EXPECT_NE(FindChip(row.signature), &row);
            continue;
        }
        EXPECT_EQ(FindChip(row.signature), &row);

        // The model keeps the row's signature where the row says.
        std::uint32_t signature = 0;
        // The bytes are joined with the highest first: 0x1E, 0x9A, 0x06 become 0x1E, then 0x1E9A,
        // then 0x1E9A06. An address the model does not answer puts 0xFF in its place, so a wrong
        // signaturePlace shows in the printed value.
        for (const TSignatureAddress address : row.signaturePlace)
            signature = signature << 8 | ModelSignatureAt(*model, address);
        EXPECT_EQ(signature, row.signature) << std::hex << signature;
    }
    std::set<std::string> models;
    for (const sim::TChipModel& model : sim::ChipModels())
        models.emplace(model.Name);
    EXPECT_EQ(rows, models) << "a simulated chip without a row";
}

// Each pass drives one chip from identification through erase, write and read-back. The result is
// then judged twice, by what the link read and by the simulator's own memory and its counts of
// ignored instructions and timing violations.
TEST(ChipTable, EveryRowIsIdentifiedWrittenAndVerifiedInBothModes)
{
    for (const TChipDescriptor& row : ChipTable()) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (fast ? " fast" : " default"));
            TSimFixture f(std::string(row.name).c_str(), 1, fast);
            EXPECT_EQ(TKitSeam::Chip(*f.kit), &row);
            EXPECT_EQ(f.kit->ChipNamed(), row.identifiedBy == TIdentifiedBy::UserNaming);
            if (!f.kit->ChipNamed()) {
                EXPECT_EQ(f.kit->Signature(), row.signature);
            }
            EXPECT_EQ(f.kit->ProcessorName(), row.name);
            EXPECT_EQ(TKitSeam::SampleEarly(*f.kit), row.phase == TSamplePhase::BeforePulse);
            EXPECT_EQ(f.kit->FlashSize(), row.flashSize);
            // Fast mode is only a request: a chip whose row has no page instructions stays in the
            // default mode even when it is asked for.
            EXPECT_EQ(f.kit->Fast(), fast && FastModeOn(row));

            // Bytes in the first page, across a page boundary, a page full
            // enough for a page read, and the last byte of the flash.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row.flashSize), 0xFF);
            bytes[0] = 0x02;
            // The bytes on the two sides of the boundary are complements of each other, so a byte
            // that lands one address off cannot compare equal by chance.
            bytes[0x0FF] = 0x80;
            bytes[0x100] = 0x7F;
            // Only even addresses are filled and the odd ones stay 0xFF. The value wraps in the
            // cast: 0x200 gets 0x100, stored as 0x00, 0x202 gets 0x01 and 0x2FE gets 0x7F, which
            // makes 128 different values.
            for (std::size_t k = 0x200; k < 0x300; k += 2)
                bytes[k] = static_cast<std::uint8_t>(k / 2);
            bytes.back() = 0x3C;
            TMemoryStream image = StreamOf(bytes);
            f.kit->ProgrammingEnable();
            f.kit->ChipErase();
            f.kit->WriteImage(image, {});
            // Setting the reset line ends the write's session, so the read-back below depends on
            // its own ProgrammingEnable and not on state left over from writing.
            f.kit->SetResetLine(true);
            f.kit->ProgrammingEnable();
            TMemoryStream back;
            back.SetSize(image.Size());
            f.kit->ReadBack(back, image, static_cast<std::int32_t>(image.Size()), {});
            f.kit->SetResetLine(true);
            EXPECT_EQ(back.Bytes(), bytes);
            // The link's read-back alone would miss an addressing error made alike in writing and
            // reading. Looking into the simulated flash directly catches it.
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.chip->Flash().begin()));
            if (row.timing == TCertainty::Uncertain) {
                EXPECT_EQ(f.chip->Ignored(), f.chip->Count(sim::TOutcome::Busy))
                    << "only reads back while a byte was being written";
            } else {
                EXPECT_EQ(f.chip->Ignored(), 0u);
            }
            EXPECT_EQ(f.chip->ShortPulses(), 0u);
            EXPECT_EQ(f.chip->SetupViolations(), 0u);
        }
    }
}

// The features are exercised in turn on one fixture in the default mode, and each group's
// expectations follow from whether the row has that feature: it either works on the model or
// throws.
TEST(ChipTable, EveryRowsLockEepromFusesAndPagesWorkOnItsModel)
{
    for (const TChipDescriptor& row : ChipTable()) {
        SCOPED_TRACE(std::string(row.name));
        TSimFixture f(std::string(row.name).c_str());
        f.kit->ProgrammingEnable();
        // This separates three kinds of row: a lock that reads back, a lock that can only be
        // written, and no lock at all.
        const bool readable = row.lock && row.lock->read != TLockRead::NotReadable;
        EXPECT_EQ(f.kit->LockWritable(), row.lock.has_value());
        EXPECT_EQ(f.kit->HasLockBits(), readable);
        if (row.lock) {
            EXPECT_EQ(f.kit->LockUncertain(), row.lock->certainty == TCertainty::Uncertain);
            // Mode 3 corresponds to LB1 and LB2 set, 0x03, and mode 1 to none set. For a lock that
            // cannot be read the result is Unchecked, so the look at the model's bits below is the
            // only proof that the write arrived.
            EXPECT_EQ(f.kit->WriteLockMode(3), readable ? TLockWriteResult::Checked : TLockWriteResult::Unchecked);
            if (readable) {
                EXPECT_EQ(f.kit->ReadLockMode(), 3);
            } else {
                EXPECT_THROW(f.kit->ReadLockMode(), Exception);
            }
            EXPECT_EQ(f.chip->LockBits(), 0x03) << "LB1 and LB2";

            f.kit->ProgrammingEnable();
            // The erase is what clears the lock bits. It also leaves the chip unlocked for the
            // EEPROM and page steps that follow.
            f.kit->ChipErase();
            EXPECT_EQ(f.chip->LockBits(), 0x00);
            if (readable) {
                EXPECT_EQ(f.kit->ReadLockMode(), 1);
            }
        } else {
            EXPECT_THROW(f.kit->WriteLockMode(2), Exception);
            EXPECT_THROW(f.kit->ReadLockMode(), Exception);
            EXPECT_EQ(f.chip->LockBits(), 0x00) << "nothing written";
        }

        EXPECT_EQ(f.kit->EepromSize(), row.eepromSize);
        if (row.eepromSize > 0) {
            // The last address is used to show that the whole EEPROM is reachable, and the next
            // one must be refused. With a size of 2048, 0x07FF is written and 0x0800 throws.
            const auto last = static_cast<std::uint16_t>(row.eepromSize - 1);
            f.kit->WriteEepromByte(last, 0xA5);
            EXPECT_EQ(f.kit->ReadEepromByte(last), 0xA5);
            EXPECT_EQ(f.chip->Eeprom()[last], 0xA5);
            EXPECT_THROW(f.kit->WriteEepromByte(static_cast<std::uint16_t>(row.eepromSize), 0x00), Exception);
        }
        if (row.fuses == TFuseRead::LowNibble) {
            EXPECT_EQ(TKitSeam::ReadFuses(*f.kit), f.chip->Fuses());
        } else {
            EXPECT_THROW(TKitSeam::ReadFuses(*f.kit), Exception);
        }

        // A page read is sent straight over the bus here, since the fixture runs in the default
        // mode. The second page is used so that its address is not zero, and a chip or link that
        // dropped the address would return the wrong bytes.
        if (FastModeOn(row)) {
            const auto page = static_cast<std::size_t>(row.flashPageSize);
            auto flash = f.chip->Flash();
            for (std::size_t k = 0; k < page; ++k)
                flash[page + k] = static_cast<std::uint8_t>(k ^ 0x5A);
            const auto read = TIspInstruction::ReadPage(static_cast<std::uint16_t>(page), row.flashPageSize);
            const std::size_t head = TIspInstruction::PageHeadLength(row.flashPageSize);
            // The bus returns one answer for each byte sent, so the buffer is as long as the whole
            // instruction. The first head answers belong to the command and address; the page's
            // data begins after them.
            std::vector<std::uint8_t> answers(read.Length());
            TKitSeam::Bus(*f.kit).Send(read, answers);
            const auto record = f.chip->Log().back();
            EXPECT_EQ(record.Kind, sim::TInstruction::ReadPage);
            EXPECT_EQ(record.Outcome, sim::TOutcome::Done);
            EXPECT_EQ(record.Length, head + page);
            EXPECT_TRUE(std::equal(answers.begin() + static_cast<std::ptrdiff_t>(head), answers.end(),
                                   flash.begin() + static_cast<std::ptrdiff_t>(page)));
        }
        f.kit->SetResetLine(true);
        EXPECT_EQ(f.chip->Ignored(), 0u);
    }
}

// A chip that is no part of the table, with 64-byte pages and its signature
// at addresses of its own: its row in a table and its simulator model are all
// the link needs to find it among the others, write it and read it back, in
// both modes, its pages as long as its row says.
TEST(ChipTable, AChipWithItsOwnPagesAndSignaturePlaceNeedsOnlyItsRowAndModel)
{
    // Both masks are 0xFF in each cell, so exactly the addresses 0x0040, 0x0041 and 0x0042 answer.
    constexpr sim::TSignatureCell kCells[] = {
        {0xFF, 0x00, 0xFF, 0x40, 0x1E}, {0xFF, 0x00, 0xFF, 0x41, 0x9A}, {0xFF, 0x00, 0xFF, 0x42, 0x06}};
    const sim::TChipModel model{.Name = "AT89X64",
                                .FlashSize = 4 * 1024,
                                .Mode = sim::TSpiMode::Mode0,
                                .WriteCycleUs = 400,
                                .WriteCycleOsc = 64,
                                .Polling = sim::TDataPolling::Complement,
                                .EraseUs = 500'000,
                                .Pages = sim::TPageInstructions::ReadAndWrite,
                                .PageBytes = 64,
                                .PageWriteUs = 0,
                                .Lock = sim::TLockStyle::Modes,
                                .EepromSize = 0,
                                .EepromPageBytes = 0,
                                .Fuses = sim::TFuseInstruction::None,
                                .Signature = kCells};
    // What is not replaced below, such as the sampling phase, the write times and the lock, stays
    // as in the AT89S52's row. The model above has to suit those facts too.
    TChipDescriptor row = *FindChipNamed("AT89S52");
    row.name = "AT89X64";
    row.signature = 0x1E9A06;
    row.signaturePlace = {{{0x00, 0x40}, {0x00, 0x41}, {0x00, 0x42}}};
    row.flashSize = 4 * 1024;
    row.flashPageSize = 64;
    // The new row goes into a copy, so ChipTable() is unchanged for other tests. The copy is
    // complete before the loop and does not grow afterwards, which keeps pointers to its rows
    // valid.
    std::vector<TChipDescriptor> table(ChipTable().begin(), ChipTable().end());
    table.push_back(row);

    std::vector<std::uint8_t> bytes(4 * 1024, 0xFF);
    bytes[0x003F] = 0x80; // the first page's last byte and the next page's first
    bytes[0x0040] = 0x7F;
    // These 64 addresses are exactly the third page. The value wraps to a byte, 0x80 * 7 = 0x380
    // giving 0x80, and none of the 64 comes out as 0xFF, so the page has no erased-looking gaps.
    for (std::size_t k = 0x0080; k < 0x00C0; ++k) // a page full enough for page writes and reads
        bytes[k] = static_cast<std::uint8_t>(k * 7);
    bytes.back() = 0x3C;

    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        TVirtualClock clock;
        auto lines = std::make_unique<sim::TSimKit>(model, clock);
        // The reference is taken before the pointer is moved into the port. The move passes on
        // ownership but leaves the object where it is, so the test can still look into the chip.
        sim::TSimKit& chip = *lines;
        TSPort port(std::move(lines), "test");
        TSerialTransport transport(port, clock);
        TIspBus bus(transport);
        bus.SetBitPhase(1);
        std::unique_ptr<IFlashStrategy> flash;
        const auto pick = [&](const TChipDescriptor* found) {
            flash = PickFlashStrategy(bus, clock, found, fast);
        };
        // The enable has to be sent before the chip is fully known, so the callback picks a
        // strategy for whatever row is known so far and enables through it. The final row gets its
        // own strategy below.
        const TIdentification found = IdentifyChip(bus, table, [&](const TChipDescriptor* chipSoFar) {
            pick(chipSoFar);
            return flash->ProgrammingEnable();
        });
        ASSERT_NE(found.reading.chip, nullptr);
        EXPECT_EQ(found.reading.chip->name, "AT89X64");
        EXPECT_EQ(found.reading.signature, 0x1E9A06u);
        EXPECT_TRUE(found.enableAnswered);
        pick(found.reading.chip);
        EXPECT_EQ(flash->Fast(), fast);

        TMemoryStream image = StreamOf(bytes);
        // No ProgrammingEnable comes first here: the one sent during identification is still in
        // force.
        flash->ChipErase();
        flash->WriteImage(image, {});
        bus.SetResetLine(true);
        flash->ProgrammingEnable();
        TMemoryStream back;
        back.SetSize(image.Size());
        flash->ReadBack(back, image, static_cast<std::int32_t>(image.Size()), {});
        bus.SetResetLine(true);
        EXPECT_EQ(back.Bytes(), bytes);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chip.Flash().begin()));
        EXPECT_EQ(chip.Ignored(), 0u);
        EXPECT_EQ(chip.LostPageBytes(), 0u);
        const auto log = chip.Log();
        // The length is part of the test: 3 head bytes and 64 of data, 67 in all. In fast mode one
        // such write and one such read are expected; the few bytes in the other pages are too
        // sparse to be moved as pages.
        const auto paged = std::count_if(log.begin(), log.end(), [](const sim::TInstructionRecord& record) {
            return (record.Kind == sim::TInstruction::ReadPage || record.Kind == sim::TInstruction::WritePage) &&
                   record.Length == 3 + 64;
        });
        EXPECT_EQ(paged, fast ? 2 : 0) << "the full page written and read back whole";
    }
}

// The AT89S2051/S4051's write times are not known: in both modes each byte
// written alone is read back until it reads as written, an erase is followed
// by a fresh programming enable, and a byte that never takes its value (the
// model's LB1 refuses writes) stops the write with a clear message after
// 100 ms instead of going on.
TEST(ChipTable, AChipOfUncertainTimingReadsItsBytesBackAndStopsWhenOneNeverTakes)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        TSimFixture f("AT89S2051", 2, fast);
        f.kit->ProgrammingEnable();
        // The count is taken after the test's own enable, so the one more expected below can only
        // come from within ChipErase.
        const auto enables = f.chip->Count(sim::TInstruction::ProgrammingEnable);
        f.kit->ChipErase();
        EXPECT_EQ(f.chip->Count(sim::TInstruction::ProgrammingEnable), enables + 1);

        // Fast mode puts even a few bytes into a page, read back whole.
        TMemoryStream few = StreamOf({0x12, 0xFF, 0x34});
        f.kit->WriteImage(few, {});
        TMemoryStream confirmed;
        f.kit->ConfirmWritten(few, confirmed);
        EXPECT_EQ(f.chip->Flash()[0], 0x12);
        EXPECT_EQ(f.chip->Flash()[2], 0x34);
        // Two writes for three bytes: the 0xFF in the middle is what the erased flash already
        // holds, so it is not written.
        EXPECT_EQ(f.chip->Count(sim::TInstruction::WriteByte), fast ? 0u : 2u);
        EXPECT_EQ(f.chip->Count(sim::TInstruction::WritePage), fast ? 1u : 0u);
        EXPECT_GE(f.chip->Count(sim::TInstruction::ReadByte) + f.chip->Count(sim::TInstruction::ReadPage), 1u);

        // In fast mode the refused page is found by its read-back and its
        // byte written alone.
        f.chip->SetLockBits(0x01);
        // Only the byte at 0x0003 differs from the erased flash, so it is the one the message must
        // name. It stays 0xFF under the lock and can never read as 0x00.
        TMemoryStream refused = StreamOf({0xFF, 0xFF, 0xFF, 0x00});
        const std::int64_t before = f.clock.NanosecondsNow();
        // The try covers both calls, since the failure may surface in the write or in the
        // confirmation. Reaching the line after them means that neither noticed.
        try {
            f.kit->WriteImage(refused, {});
            TMemoryStream readBack;
            f.kit->ConfirmWritten(refused, readBack);
            ADD_FAILURE() << "a byte that never took its value was taken as written";
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message(), "Procesor AT89S2051 nezapsal bajt na adresu 0x0003 ani za 100 ms");
        }
        // The time is the virtual clock's, so the 100 ms, 100'000'000 ns, cost no real waiting.
        // Only giving up too early is caught here.
        EXPECT_GE(f.clock.NanosecondsNow() - before, 100'000'000);
        f.kit->SetResetLine(true);
    }
}

// Without a row the sizes read as 0 and the yes-or-no questions as false, while reading the lock
// or the fuses throws.
TEST(ChipTable, AnUnknownChipHasNoRowAndNoChipFacts)
{
    for (const bool stuckAt : {true, false}) {
        TVirtualClock clock;
        auto kit = KitOn(std::make_unique<sim::TNoChipKit>(stuckAt), 1, clock, true);
        EXPECT_EQ(TKitSeam::Chip(*kit), nullptr);
        EXPECT_EQ(kit->FlashSize(), 0);
        EXPECT_EQ(kit->EepromSize(), 0);
        EXPECT_FALSE(kit->HasLockBits());
        EXPECT_FALSE(kit->Fast());
        EXPECT_THROW(kit->ReadLockMode(), Exception);
        EXPECT_THROW(TKitSeam::ReadFuses(*kit), Exception);
    }
    // The first two are what a data line stuck at 1 or at 0 reads as. The other two begin with
    // 0x1E as known chips do, so a match on the first byte alone would fail here.
    for (const std::uint32_t signature : {0xFFFFFFu, 0x000000u, 0x1E5107u, 0x1E7306u})
        EXPECT_EQ(FindChip(signature), nullptr) << std::hex << signature;
    EXPECT_EQ(FindChipNamed("AT89C51"), nullptr);
}

TEST(ChipTable, NamesForTheUserComeFromTheRows)
{
    struct TCase {
        bool (*pick)(const TChipDescriptor&);
        const char* names;
    };
    // Neighbouring names that differ only in their last two characters are joined: AT89S8253 and
    // AT89S8252 become AT89S8253/52. AT89S2051 and AT89S4051 differ earlier and stay whole. The
    // order is the table's, so moving a row changes these strings, and a pick that matches nothing
    // gives an empty one.
    const TCase cases[] = {
        {FastModeOn, "AT89S51/52, AT89LS51/52, AT89S8253, AT89S2051, AT89S4051"},
        {[](const TChipDescriptor& chip) { return chip.identifiedBy == TIdentifiedBy::UserNaming; },
         "AT89S8252, AT89S53"},
        {[](const TChipDescriptor& chip) { return chip.eepromSize > 0; }, "AT89S8253/52"},
        {[](const TChipDescriptor& chip) { return chip.lock.has_value(); },
         "AT89S51/52, AT89LS51/52, AT89S8253/52, AT89S53"},
        {[](const TChipDescriptor&) { return false; }, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ChipNamesWhere(c.pick), c.names);
}

} // namespace
} // namespace kavro
