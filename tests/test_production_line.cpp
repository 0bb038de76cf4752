// The production line on simulated kits: chips exchanged in the socket,
// locking, the count over several kits, the interrupt between chips and
// during one, a state that cannot be written during a run, threads that
// cannot start, ports whose lines fail, and what the operator is told about
// odd chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/interrupt.h"
#include "production/production.h"
#include "sim/adapter_model.h"
#include "util/sha256.h"
#include "tests/support/production_bench.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using namespace testing_support;

class ProductionLine : public TProductionFixture {};

class ProductionState : public TProductionFixture {};

// --- one kit ---------------------------------------------------------------

TEST_F(ProductionLine, ChipAfterChipEachWithItsSerialNumberInFlashAndLog)
{
    const TSerialFormat format = ParseSerialFormat("0x1FF0:4:0x1000:3:le");
    auto counter = std::make_unique<TSerialCounter>(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionOptions options = Options(3);
    options.serial = format;
    options.counter = counter.get();
    options.log = &log;
    TProductionLine line(FImage, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});

    EXPECT_EQ(summary.ok, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(summary.AllOk());
    EXPECT_EQ(bench.chip->ChipsInserted(), 3u) << "the loop waited for each exchange";
    ASSERT_EQ(FRecorder.done.size(), 3u);
    const auto lines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kLogHeader);
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const std::uint32_t serial = 0x1000 + 3 * static_cast<std::uint32_t>(n);
        const auto& flash = FRecorder.done[n].flash;
        const std::vector<std::uint8_t> program = Program();
        EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
        EXPECT_EQ(std::vector(flash.begin() + 0x1FF0, flash.begin() + 0x1FF4),
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                                             0x00, 0x00}));
        // The digest is of the image as written: program, gap, number.
        TMemoryStream written = StreamOf(program);
        PlaceSerial(written, format, serial);
        const TChipRecord& record = FRecorder.done[n].record;
        EXPECT_EQ(record.sha256, Sha256Hex(written.Memory(), static_cast<std::size_t>(written.Size())));
        EXPECT_GT(record.durationMs, 500) << "the erase alone takes 500 ms";
        EXPECT_EQ(lines[n + 1], "2026-12-22T10:00:00Z,kit1,AT89S52," + record.sha256 + "," + std::to_string(serial) +
                                    ",ok," + std::to_string(record.durationMs));
    }
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x1FF0:4:4096:3:le\nnext 4105\n");
    EXPECT_FALSE(std::filesystem::exists(SerialStatePath(FLogPath) + ".tmp"));
    // Waits for a chip only when the socket is empty: before the second and
    // third chips.
    EXPECT_EQ(std::count(FRecorder.events.begin(), FRecorder.events.end(), "waiting"), 2);
    EXPECT_EQ(std::count(FRecorder.events.begin(), FRecorder.events.end(), "removal"), 2);

    // A later run goes on from the state file, and the log grows.
    counter.reset();
    TBenchKit next("kit1");
    TRecorder recorder;
    recorder.Add(next);
    TSerialCounter counter2(SerialStatePath(FLogPath), format);
    options.counter = &counter2;
    options.count = 1;
    TProductionLine line2(FImage, options, recorder);
    EXPECT_TRUE(line2.Run({next.Slot()}).AllOk());
    ASSERT_EQ(recorder.done.size(), 1u);
    EXPECT_EQ(recorder.done[0].record.serial, 0x1009u);
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 5u);
}

TEST_F(ProductionLine, LocksEachChipAfterItVerified)
{
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionOptions options = Options(2);
    options.lockMode = 3;
    TProductionLine line(FImage, options, FRecorder);
    EXPECT_TRUE(line.Run({bench.Slot()}).AllOk());
    ASSERT_EQ(FRecorder.done.size(), 2u);
    for (const auto& done : FRecorder.done) {
        EXPECT_EQ(done.lockBits, 0x03);
        EXPECT_EQ(done.record.result, TChipResult::Ok);
    }
    EXPECT_EQ(bench.chip->ChipsInserted(), 2u) << "a locked chip in the socket is still a chip";
}

// --- several kits ----------------------------------------------------------

// The last chip of the count goes to one kit: a kit still waiting for a chip
// ends then instead of waiting for one that never comes.
TEST_F(ProductionLine, KitWaitingWhenTheCountIsReachedEnds)
{
    TBenchKit busy("kit1");
    TBenchKit empty("kit2");
    empty.idle = true;
    empty.chip->RemoveChip();
    empty.kit->Reidentify();
    FRecorder.Add(busy);
    FRecorder.Add(empty);
    TProductionLine line(FImage, Options(2), FRecorder);
    const TProductionSummary summary = line.Run({busy.Slot(), empty.Slot()});
    EXPECT_EQ(summary.ok, 2);
    EXPECT_TRUE(summary.AllOk());
}

// --- the interrupt ---------------------------------------------------------

TEST_F(ProductionLine, InterruptWhileWaitingIsACleanEnd)
{
    TInterruptFlag flag;
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    bench.kit->SetInterruptFlag(&flag);
    FRecorder.Add(bench);
    FRecorder.hook = [&flag](const std::string& event, TBenchKit&) {
        if (event == "waiting")
            flag.Raise(2);
    };
    TProductionOptions options = Options(std::nullopt);
    options.log = &log;
    TProductionLine line(FImage, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(summary.AllOk());
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 2u);
    EXPECT_FALSE(bench.chip->Rst()) << "the reset line released";
}

// Raises the flag once the chip's flash holds its first programmed byte:
// in the middle of the write.
class TInterruptingLines final : public ISerialLines {
public:
    // Raises the flag once the byte at address is written.
    TInterruptingLines(std::unique_ptr<sim::TSimKit> chip, TInterruptFlag& flag, std::size_t address = 0)
        : FChip(std::move(chip)), FFlag(flag), FAddress(address) {}
    void SetDTR(bool on) override
    {
        if (FChip->Flash()[FAddress] != 0xFF)
            FFlag.Raise(2);
        FChip->SetDTR(on);
    }
    void SetRTS(bool on) override { FChip->SetRTS(on); }
    void SetBreak(bool on) override { FChip->SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FChip->GetModemStatus(); }
    sim::TSimKit& Chip() { return *FChip; }

private:
    std::unique_ptr<sim::TSimKit> FChip;
    TInterruptFlag& FFlag;
    std::size_t FAddress;
};

TEST_F(ProductionLine, InterruptDuringAChipLogsItAndReleasesTheProcessor)
{
    const TSerialFormat format = ParseSerialFormat("0x100:1:9");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TInterruptFlag flag;
    TVirtualClock clock;
    auto lines = std::make_unique<TInterruptingLines>(
        std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock), flag);
    TInterruptingLines& socket = *lines;
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    kit.SetInterruptFlag(&flag);

    class TDoneOnly final : public IProductionObserver {
    public:
        void Waiting(const std::string&) override {}
        void ChipFound(const std::string&, const std::string&, bool) override {}
        void ChipVerified(const std::string&, std::optional<std::uint64_t>) override {}
        void ChipDone(const TChipRecord& record) override { records.push_back(record); }
        void WaitingForRemoval(const std::string&) override {}
        void KitFailed(const std::string&, const std::string&) override {}
        void Notice(const std::string&) override {}
        void RecordNotLogged(const TChipRecord&, const std::string&) override {}
        std::vector<TChipRecord> records;
    } observer;
    TProductionOptions options = Options(3);
    options.serial = format;
    options.counter = &counter;
    options.log = &log;
    TProductionLine line(FImage, options, observer);
    const TProductionSummary summary = line.Run({{"kit1", &kit}});

    EXPECT_EQ(summary.ok, 0);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(observer.records.size(), 1u) << "no further chip after the interrupt";
    EXPECT_EQ(observer.records[0].result, TChipResult::Interrupted);
    EXPECT_NE(socket.Chip().Flash()[0], 0xFF);
    EXPECT_EQ(socket.Chip().Flash()[0x1F], 0xFF) << "stopped in the middle of the write";
    EXPECT_FALSE(socket.Chip().Rst()) << "the reset line released";
    const auto logLines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_NE(logLines[1].find(",9,přerušeno,"), std::string::npos) << logLines[1];
    // The interrupted chip did not verify: its number is free again.
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:1:9:1:be\nnext 10\nfree 9\n");
}

// --- the state or the log cannot be written during a run -------------------

// The state becomes a folder that is not empty once the first chip
// verified: no later state write can succeed (not even for the superuser),
// as nothing but a plain file is ever replaced. What the state held last is
// kept aside for UnblockStateWrites. Another kit may be writing the state
// just then.
// `saved`: a state was saved before, and is kept aside for
// UnblockStateWrites.
void BlockStateWrites(const std::string& statePath, bool saved = true)
{
    const std::filesystem::path blocked = statePath;
    std::error_code ignored;
    // The state is put aside before the folder takes its name. Another kit
    // may be saving it meanwhile; where the file system replaces a file in
    // two steps (ReplaceFileW under wine), the name is missing for a
    // moment, and a folder made then would lose the state.
    const std::filesystem::path aside = statePath + ".saved";
    while (!std::filesystem::is_directory(blocked, ignored)) {
        if (std::filesystem::is_regular_file(blocked, ignored))
            std::filesystem::rename(blocked, aside, ignored);
        if (!saved || std::filesystem::exists(aside, ignored))
            std::filesystem::create_directory(blocked, ignored);
        else
            std::this_thread::yield();
    }
    std::ofstream(blocked / "keep") << "x";
}

void UnblockStateWrites(const std::string& statePath)
{
    std::filesystem::remove_all(statePath);
    std::filesystem::rename(statePath + ".saved", statePath);
}

TEST_F(ProductionState, StateThatCannotBeWrittenStopsTheLineNamingTheChipAndItsNumber)
{
    TSerialCounter counter(FStatePath, FFormat);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    FRecorder.hook = [this](const std::string& event, TBenchKit&) {
        if (event == "verified")
            BlockStateWrites(FStatePath);
    };
    TProductionLine line(FImage, Options(5, &counter, &log), FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_FALSE(summary.AllOk());
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(FRecorder.done.size(), 1u) << "no chip after the failure";
    EXPECT_TRUE(Contains(summary.stopped, "procesor AT89S52 na kit1 nese číslo 40, které se už nesmí použít"))
        << summary.stopped;
    EXPECT_TRUE(Contains(summary.stopped, FStatePath + " není obyčejný soubor")) << summary.stopped;
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 2u) << "the chip is logged";
    EXPECT_FALSE(bench.chip->Rst());
}

// A state that cannot take the first reservation: the line stops before the
// chip is touched.
TEST_F(ProductionState, StateThatCannotTakeAReservationStopsTheLineBeforeTheChip)
{
    TSerialCounter counter(FStatePath, FFormat);
    BlockStateWrites(FStatePath, false);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionLine line(FImage, Options(5, &counter), FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.stopped.rfind("Stav sériových čísel nelze uložit: Soubor " + FStatePath + " není", 0), 0u)
        << summary.stopped;
    ASSERT_EQ(FRecorder.done.size(), 1u);
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::Interrupted);
    EXPECT_FALSE(FRecorder.done[0].record.serial.has_value());
    const auto log = bench.chip->Log();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const sim::TInstructionRecord& r) {
        return r.Kind == sim::TInstruction::ChipErase || r.Kind == sim::TInstruction::WriteByte;
    })) << "neither erased nor written";
}

// Two kits: whichever of them meets the failure first, every kit stops
// between two instructions, and no number of a verified chip is handed out
// again, in this run or the next.
TEST_F(ProductionState, StateThatCannotBeWrittenWhileAnotherKitRunsGivesNoNumberTwice)
{
    std::vector<std::uint64_t> verified;
    {
        TSerialCounter counter(FStatePath, FFormat);
        TProductionLog log(FLogPath);
        TBenchKit first("kit1");
        TBenchKit second("kit2");
        FRecorder.Add(first);
        FRecorder.Add(second);
        bool blocked = false;
        FRecorder.hook = [&](const std::string& event, TBenchKit&) {
            if (event == "verified" && !blocked) {
                blocked = true;
                BlockStateWrites(FStatePath);
            }
        };
        TProductionLine line(FImage, Options(20, &counter, &log), FRecorder);
        const TProductionSummary summary = line.Run({first.Slot(), second.Slot()});
        EXPECT_FALSE(summary.stopped.empty());
        EXPECT_LT(FRecorder.done.size(), 20u);
        EXPECT_FALSE(first.chip->Rst());
        EXPECT_FALSE(second.chip->Rst());
        for (const auto& done : FRecorder.done) {
            if (done.record.result != TChipResult::Ok)
                continue;
            const std::uint64_t inFlash = std::uint64_t{done.flash[0x100]} << 8 | done.flash[0x101];
            EXPECT_EQ(inFlash, done.record.serial.value());
            verified.push_back(inFlash);
        }
    }
    ASSERT_FALSE(verified.empty());
    EXPECT_EQ(std::set(verified.begin(), verified.end()).size(), verified.size()) << "a number twice";
    UnblockStateWrites(FStatePath);
    TSerialCounter next(FStatePath, FFormat);
    for (int n = 0; n < 10; ++n) {
        const std::uint64_t number = next.Reserve();
        EXPECT_EQ(std::count(verified.begin(), verified.end(), number), 0) << number;
    }
}

// --- threads ---------------------------------------------------------------

TEST_F(ProductionState, KitWhoseThreadCannotStartStopsTheOthersAndTheRunEnds)
{
    TBenchKit first("kit1");
    TBenchKit second("kit2");
    FRecorder.Add(first);
    FRecorder.Add(second);
    TProductionOptions options = Options(std::nullopt);
    int started = 0;
    options.startThread = [&started](std::function<void()> body) {
        if (++started > 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    TProductionLine line(FImage, options, FRecorder);
    const std::string message = MessageOf<Exception>([&] { line.Run({first.Slot(), second.Slot()}); });
    EXPECT_EQ(message.rfind("Pro sadu kit2 nelze spustit vlákno (", 0), 0u) << message;
    EXPECT_FALSE(first.chip->Rst()) << "the running kit stopped and released its processor";
    EXPECT_EQ(first.kit->InterruptFlag(), nullptr) << "the kit's own flag is back";
}

// --- the port and the chip -------------------------------------------------

// Counts what the line reports, for kits outside the bench.
class TPlainObserver final : public IProductionObserver {
public:
    void Waiting(const std::string&) override { ++waiting; }
    void ChipFound(const std::string&, const std::string&, bool) override { ++found; }
    void ChipVerified(const std::string&, std::optional<std::uint64_t>) override {}
    void ChipDone(const TChipRecord&) override {}
    void WaitingForRemoval(const std::string&) override {}
    void KitFailed(const std::string& port, const std::string& message) override
    {
        failures.push_back(port + ": " + message);
    }
    void Notice(const std::string& text) override { notices.push_back(text); }
    void RecordNotLogged(const TChipRecord&, const std::string&) override {}
    int waiting = 0;
    int found = 0;
    std::vector<std::string> failures;
    std::vector<std::string> notices;
};

TEST_F(ProductionState, PortWhoseBreakFailsEndsTheKitNamingTheOperation)
{
    TVirtualClock clock;
    auto lines = sim::BehindAdapter(std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock),
                                    sim::FindAdapterProfile("nobreak"), clock);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    TPlainObserver observer;
    TProductionLine line(FImage, Options(std::nullopt), observer);
    const TProductionSummary summary = line.Run({{"kit1", &kit}});
    EXPECT_TRUE(summary.kitFailed);
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0].rfind("kit1: Sériový port kit1 neprovedl operaci s linkou: break (hodiny SCK) (", 0),
              0u)
        << observer.failures[0];
}

// Raises a flag at the given rise of RST (an identification's start).
class TCountingLines final : public ISerialLines {
public:
    TCountingLines(std::unique_ptr<ISerialLines> inner, TInterruptFlag& flag, int rises)
        : FInner(std::move(inner)), FFlag(flag), FLeft(rises) {}
    void SetDTR(bool on) override { FInner->SetDTR(on); }
    void SetRTS(bool on) override
    {
        if (!on && --FLeft == 0)
            FFlag.Raise(2);
        FInner->SetRTS(on);
    }
    void SetBreak(bool on) override { FInner->SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FInner->GetModemStatus(); }

private:
    std::unique_ptr<ISerialLines> FInner;
    TInterruptFlag& FFlag;
    int FLeft;
};

// A chip answers Programming Enable but its signature is none KAVRO knows:
// the loop keeps waiting (it may be read too early), and says so once.
TEST_F(ProductionState, ChipWithAnUnknownSignatureIsPointedOutOnce)
{
    static constexpr sim::TSignatureCell kOdd[] = {
        {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x77}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
    sim::TChipModel model = *sim::FindChipModel("AT89S52");
    model.Signature = kOdd;
    TVirtualClock clock;
    TInterruptFlag flag;
    // Some 20 identifications, half a second apart.
    auto lines = std::make_unique<TCountingLines>(std::make_unique<sim::TSimKit>(model, clock), flag, 60);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    kit.SetInterruptFlag(&flag);
    TPlainObserver observer;
    TProductionLine line(FImage, Options(std::nullopt), observer);
    EXPECT_TRUE(line.Run({{"kit1", &kit}}).AllOk());
    EXPECT_GT(clock.SleptMs(), 5000u) << "it kept polling";
    EXPECT_EQ(observer.waiting, 1);
    EXPECT_EQ(observer.found, 0);
    EXPECT_EQ(observer.notices, (std::vector<std::string>{
                                    "kit1: procesor odpovídá, ale jeho podpis 0x1E7706 neznám; Prodleva je možná "
                                    "příliš krátká (kavro-cli doctor)"}));
}

// A chip whose byte write cycle outlasts the wait: the verification finds
// the difference, and the record says where instead of repeating its result.
TEST_F(ProductionState, FailedVerificationSaysWhereTheChipDiffers)
{
    sim::TChipModel model = *sim::FindChipModel("AT89S52");
    model.WriteCycleUs = 20000;
    TBenchKit bench("kit1", model);
    FRecorder.Add(bench);
    TProductionLine line(FImage, Options(1), FRecorder);
    EXPECT_EQ(line.Run({bench.Slot()}).failed, 1);
    ASSERT_EQ(FRecorder.done.size(), 1u);
    const TChipRecord& record = FRecorder.done[0].record;
    EXPECT_EQ(record.result, TChipResult::WriteError);
    EXPECT_EQ(record.detail.rfind("obsah se liší na adrese 0x00", 0), 0u) << record.detail;
}

// Interrupted once the serial number is in the chip, before the chip
// verified: the number is used for good (the state never frees it), and the
// log gives it, so no later run hands it out either.
TEST_F(ProductionLine, InterruptAfterTheNumberWentInUsesTheNumber)
{
    const TSerialFormat format = ParseSerialFormat("0x100:1:9");
    TInterruptFlag flag;
    TVirtualClock clock;
    auto lines = std::make_unique<TInterruptingLines>(
        std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock), flag, 0x100);
    TInterruptingLines& socket = *lines;
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    kit.SetInterruptFlag(&flag);
    {
        TSerialCounter counter(SerialStatePath(FLogPath), format);
        TProductionLog log(FLogPath);
        TProductionOptions options = Options(3);
        options.serial = format;
        options.counter = &counter;
        options.log = &log;
        TPlainObserver observer;
        TProductionLine line(FImage, options, observer);
        const TProductionSummary summary = line.Run({{"kit1", &kit}});
        EXPECT_EQ(summary.interrupted, 1);
    }
    EXPECT_EQ(socket.Chip().Flash()[0x100], 9);
    EXPECT_TRUE(Contains(ReadText(FLogPath), ",9,přerušeno,"));
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:1:9:1:be\nnext 10\n");
    std::filesystem::remove(SerialStatePath(FLogPath));
    TSerialCounter next(SerialStatePath(FLogPath), format, ReadLoggedSerials(FLogPath));
    EXPECT_EQ(next.Reserve(), 10u);
}

// Spoils the chip's first byte once the byte at address is written, so
// that the verification fails after the serial number went in.
class TSpoilingLines final : public ISerialLines {
public:
    TSpoilingLines(std::unique_ptr<sim::TSimKit> chip, std::size_t address) : FChip(std::move(chip)), FAddress(address) {}
    void SetDTR(bool on) override
    {
        if (FChip->Flash()[FAddress] != 0xFF)
            FChip->Flash()[0] = 0x00;
        FChip->SetDTR(on);
    }
    void SetRTS(bool on) override { FChip->SetRTS(on); }
    void SetBreak(bool on) override { FChip->SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FChip->GetModemStatus(); }

private:
    std::unique_ptr<sim::TSimKit> FChip;
    std::size_t FAddress;
};

// The verification fails after the number was written: the chip carries
// it, so it is never given back.
TEST_F(ProductionLine, FailedVerificationAfterTheNumberWentInUsesTheNumber)
{
    const TSerialFormat format = ParseSerialFormat("0x100:1:9");
    TVirtualClock clock;
    auto lines = std::make_unique<TSpoilingLines>(
        std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock), 0x100);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionOptions options = Options(1);
    options.serial = format;
    options.counter = &counter;
    TPlainObserver observer;
    TProductionLine line(FImage, options, observer);
    const TProductionSummary summary = line.Run({{"kit1", &kit}});
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:1:9:1:be\nnext 10\n");
    EXPECT_EQ(counter.Reserve(), 10u);
}

} // namespace
} // namespace kavro
