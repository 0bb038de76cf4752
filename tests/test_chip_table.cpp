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
#include "link/chip_table.h"
#include "link/isp_bus.h"
#include "link/kit_interface.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using testing_support::KitOn;
using testing_support::StreamOf;
using testing_support::TSimFixture;

TEST(ChipTable, EveryRowAgreesWithItsSimulatorModel)
{
    std::set<std::string> rows;
    for (const TChipDescriptor& row : ChipTable()) {
        SCOPED_TRACE(std::string(row.name));
        rows.emplace(row.name);
        const sim::TChipModel* model = sim::FindChipModel(row.name);
        ASSERT_NE(model, nullptr) << "a row without a simulator model";
        EXPECT_EQ(row.flashSize, static_cast<std::int32_t>(model->FlashSize));
        EXPECT_EQ(row.pageMode, model->PageMode);
        if (row.pageMode) {
            EXPECT_EQ(row.pageSize, static_cast<std::int32_t>(TIspInstruction::kPageBytes));
        }
        EXPECT_EQ(row.sampleEarly, model->Mode == sim::TSpiMode::Mode0);
        ASSERT_TRUE(row.lock.has_value());
        const bool modes = model->Lock == sim::TLockStyle::Modes;
        EXPECT_EQ(row.lock->stepwise, modes);
        EXPECT_EQ(row.lock->programmedReadsOne, modes);
        EXPECT_EQ(row.eepromSize, static_cast<std::int32_t>(model->EepromSize));
        EXPECT_EQ(row.fuses, model->Fuses);
        // The model's cycle on the slowest crystal the chips are run at (3 MHz).
        EXPECT_GE(row.byteWriteUs, model->WriteCycleUs + (model->WriteCycleOsc + 2) / 3);
        EXPECT_EQ(FindChip(row.signature), &row);
        EXPECT_EQ(FindChipNamed(row.name), &row);
        EXPECT_EQ(SignatureAddressesFor(row.sampleEarly), row.signatureAddress)
            << "every chip of a sampling phase addresses its signature alike";
    }
    std::set<std::string> models;
    for (const sim::TChipModel& model : sim::ChipModels())
        models.emplace(model.Name);
    EXPECT_EQ(rows, models) << "a simulated chip without a row";
}

TEST(ChipTable, EveryRowIsIdentifiedWrittenAndVerifiedInBothModes)
{
    for (const TChipDescriptor& row : ChipTable()) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (fast ? " fast" : " default"));
            TSimFixture f(std::string(row.name).c_str(), 1, fast);
            EXPECT_EQ(TKitSeam::Chip(*f.kit), &row);
            EXPECT_EQ(f.kit->Signature(), row.signature);
            EXPECT_EQ(f.kit->ProcessorName(), row.name);
            EXPECT_EQ(TKitSeam::SampleEarly(*f.kit), row.sampleEarly);
            EXPECT_EQ(f.kit->FlashSize(), row.flashSize);
            EXPECT_EQ(f.kit->Fast(), fast && row.pageMode);

            // Bytes in the first page, across a page boundary, a page full
            // enough for a page read, and the last byte of the flash.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row.flashSize), 0xFF);
            bytes[0] = 0x02;
            bytes[0x0FF] = 0x80;
            bytes[0x100] = 0x7F;
            for (std::size_t k = 0x200; k < 0x300; k += 2)
                bytes[k] = static_cast<std::uint8_t>(k / 2);
            bytes.back() = 0x3C;
            TMemoryStream image = StreamOf(bytes);
            f.kit->ProgrammingEnable();
            f.kit->ChipErase();
            f.kit->WriteImage(image, {});
            f.kit->SetResetLine(true);
            f.kit->ProgrammingEnable();
            TMemoryStream back;
            back.SetSize(image.Size());
            f.kit->ReadBack(back, image, static_cast<std::int32_t>(image.Size()), {});
            f.kit->SetResetLine(true);
            EXPECT_EQ(back.Bytes(), bytes);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.chip->Flash().begin()));
            EXPECT_EQ(f.chip->Ignored(), 0u);
            EXPECT_EQ(f.chip->ShortPulses(), 0u);
            EXPECT_EQ(f.chip->SetupViolations(), 0u);
        }
    }
}

TEST(ChipTable, EveryRowsLockEepromFusesAndPagesWorkOnItsModel)
{
    for (const TChipDescriptor& row : ChipTable()) {
        SCOPED_TRACE(std::string(row.name));
        TSimFixture f(std::string(row.name).c_str());
        f.kit->ProgrammingEnable();
        EXPECT_TRUE(f.kit->HasLockBits());
        EXPECT_EQ(f.kit->LockUncertain(), row.lock->uncertain);
        f.kit->WriteLockMode(3);
        EXPECT_EQ(f.kit->ReadLockMode(), 3);
        EXPECT_EQ(f.chip->LockBits(), 0x03) << "LB1 and LB2";

        f.kit->ProgrammingEnable();
        f.kit->ChipErase();
        EXPECT_EQ(f.kit->ReadLockMode(), 1);

        EXPECT_EQ(f.kit->EepromSize(), row.eepromSize);
        if (row.eepromSize > 0) {
            const auto last = static_cast<std::uint16_t>(row.eepromSize - 1);
            f.kit->WriteEepromByte(last, 0xA5);
            EXPECT_EQ(f.kit->ReadEepromByte(last), 0xA5);
            EXPECT_EQ(f.chip->Eeprom()[last], 0xA5);
            EXPECT_THROW(f.kit->WriteEepromByte(static_cast<std::uint16_t>(row.eepromSize), 0x00), Exception);
        }
        if (row.fuses) {
            EXPECT_EQ(TKitSeam::ReadFuses(*f.kit), f.chip->Fuses());
        } else {
            EXPECT_THROW(TKitSeam::ReadFuses(*f.kit), Exception);
        }

        if (row.pageMode) {
            auto flash = f.chip->Flash();
            for (std::size_t k = 0; k < static_cast<std::size_t>(row.pageSize); ++k)
                flash[static_cast<std::size_t>(row.pageSize) + k] = static_cast<std::uint8_t>(k ^ 0x5A);
            std::array<std::uint8_t, 2 + TIspInstruction::kPageBytes> answers{};
            TKitSeam::Bus(*f.kit).Send(TIspInstruction::ReadPage(static_cast<std::uint8_t>(row.pageSize >> 8)), answers);
            const auto record = f.chip->Log().back();
            EXPECT_EQ(record.Kind, sim::TInstruction::ReadPage);
            EXPECT_EQ(record.Outcome, sim::TOutcome::Done);
            EXPECT_EQ(record.Length, 2 + row.pageSize);
            EXPECT_TRUE(std::equal(answers.begin() + 2, answers.end(), flash.begin() + row.pageSize));
        }
        f.kit->SetResetLine(true);
        EXPECT_EQ(f.chip->Ignored(), 0u);
    }
}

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
    const TCase cases[] = {
        {[](const TChipDescriptor& chip) { return chip.pageMode; }, "AT89S51/52, AT89LS51/52"},
        {[](const TChipDescriptor& chip) { return chip.eepromSize > 0; }, "AT89S8253"},
        {[](const TChipDescriptor& chip) { return chip.lock.has_value(); }, "AT89S51/52, AT89LS51/52, AT89S8253"},
        {[](const TChipDescriptor&) { return false; }, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ChipNamesWhere(c.pick), c.names);
}

} // namespace
} // namespace kavro
