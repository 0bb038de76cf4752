// The production line on simulated kits: chips exchanged in the socket,
// serial numbers in the flash, the log and the state file, a crash between
// the verification and the counter update, several kits at once, and the
// interrupt between chips and during one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/interrupt.h"
#include "production/production.h"
#include "util/sha256.h"
#include "tests/support/production_bench.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using testing_support::LinesOf;
using testing_support::Program;
using testing_support::ReadText;
using testing_support::StreamOf;
using testing_support::TBenchKit;
using testing_support::TRecorder;
using testing_support::TScratchDir;

// GoogleTest builds a new fixture for each test, so no log, serial state or recorded event passes
// from one test to another.
class ProductionLine : public ::testing::Test {
protected:
    // An empty count sets no limit on the chips, so something else, such as the interrupt, has to
    // end the run. The fixed time lets tests compare whole log lines.
    TProductionOptions Options(std::optional<int> count)
    {
        TProductionOptions options;
        options.count = count;
        options.now = [] { return std::string("2026-12-22T10:00:00Z"); };
        return options;
    }

    TScratchDir FScratch{"kavro-production"};
    // Built from FScratch, so it must stay declared after it: members are initialized in order of
    // declaration.
    std::string FLogPath = FScratch.Path("line.csv");
    TMemoryStream FImage = StreamOf(Program());
    TRecorder FRecorder;
};

// --- serial number format and the counter ----------------------------------

TEST(SerialFormat, ParsesWhatTheOptionSaysAndRefusesTheRest)
{
    struct TGood {
        const char* text;
        std::uint32_t address;
        int bytes;
        std::uint64_t start;
        std::uint64_t step;
        bool bigEndian;
    };
    // Step and byte order may be left out and default to 1 and big-endian; the order may also
    // follow the start directly, as in the third case. That case also holds the largest start,
    // 2^64 - 1, which just fills eight bytes.
    for (const TGood& c : {TGood{"0x1FF0:4:1000", 0x1FF0, 4, 1000, 1, true},
                           TGood{"16:2:0x10:5:le", 16, 2, 0x10, 5, false},
                           TGood{"0:8:18446744073709551615:be", 0, 8, ~std::uint64_t{0}, 1, true},
                           TGood{"0xFFFF:1:255", 0xFFFF, 1, 255, 1, true}}) {
        SCOPED_TRACE(c.text);
        const TSerialFormat format = ParseSerialFormat(c.text);
        EXPECT_EQ(format.address, c.address);
        EXPECT_EQ(format.bytes, c.bytes);
        EXPECT_EQ(format.start, c.start);
        EXPECT_EQ(format.step, c.step);
        EXPECT_EQ(format.bigEndian, c.bigEndian);
    }
    // Among the refused: 0 and 9 bytes, since a number takes 1 to 8; 0xFFFF:2, whose second byte
    // would lie at 0x10000; 256 in one byte; a step of 0, which would repeat one number; and an
    // upper-case BE.
    for (const char* bad : {"", "0x10", "0x10:4", "1:2:3:4:5", "x:1:1", "1:0:1", "1:9:1", "0xFFFF:2:1",
                            "1:1:256", "1:2:1:0", "1:2:-1", "1:2:1:le:be", " 1:2:3", "1:2:3:BE"}) {
        EXPECT_THROW(ParseSerialFormat(bad), Exception) << bad;
    }
}

TEST(SerialFormat, PlacedInEitherByteOrderAndTheImageGrowsErased)
{
    TMemoryStream image = StreamOf({0x01, 0x02});
    // The number goes to addresses 4 to 6 of a two-byte image, so bytes 2 and 3 are filled with
    // 0xFF, the value of erased flash. The value placed is the third argument, not the format's
    // start of 0.
    PlaceSerial(image, ParseSerialFormat("4:3:0:1:be"), 0x123456);
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0x01, 0x02, 0xFF, 0xFF, 0x12, 0x34, 0x56}));
    // Little-endian puts the low byte first, so 0xBEEF becomes EF BE. It overwrites the first two
    // bytes and the image keeps its length.
    PlaceSerial(image, ParseSerialFormat("0:2:0:1:le"), 0xBEEF);
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0xEF, 0xBE, 0xFF, 0xFF, 0x12, 0x34, 0x56}));
}

TEST(SerialCounter, NumbersGoBackOnFailureAndAreNeverHandedOutTwiceAcrossRuns)
{
    TScratchDir scratch("kavro-serial");
    const std::string state = scratch.Path("s.serial");
    // One byte, from 250 in steps of 2, leaves just three numbers: 250, 252 and 254. The next,
    // 256, no longer fits, which the exhausted counter below relies on.
    const TSerialFormat format = ParseSerialFormat("0:1:250:2");
    {
        TSerialCounter counter(state, format);
        EXPECT_EQ(counter.Reserve(), 250u);
        EXPECT_EQ(counter.Reserve(), 252u);
        // Confirm marks a number as used for good, while Release puts it back to be handed out
        // before any new one.
        counter.Confirm(250);
        counter.Release(252); // failed chip: the next one gets it
        EXPECT_EQ(counter.Reserve(), 252u);
        EXPECT_EQ(counter.Reserve(), 254u);
        // The program dies here with 252 and 254 reserved: either may be in
        // a verified chip.
    }
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
    // The new counter knows only what the file says. Numbers reserved but neither confirmed nor
    // released count as used, so neither 252 nor 254 comes back and the next candidate is 256.
    TSerialCounter again(state, format);
    // 254 was the last number that fits in one byte.
    EXPECT_THROW(again.Reserve(), Exception);

    // An unreadable state file stops the constructor. Taking it for a missing one would start
    // again at the first number and repeat serials already in chips.
    std::ofstream(scratch.Path("bad.serial")) << "not a state file\n";
    EXPECT_THROW(TSerialCounter(scratch.Path("bad.serial"), format), Exception);
    // The first line is right here, but the format line is missing and the number has a trailing
    // letter.
    std::ofstream(scratch.Path("odd.serial")) << "kavro-serial 1\nnext 12x\n";
    EXPECT_THROW(TSerialCounter(scratch.Path("odd.serial"), format), Exception);
}

TEST(SerialCounter, StateThatCannotBeWrittenRefusesTheNumber)
{
    TScratchDir scratch("kavro-serial");
    // A state file that does not exist yet is no error for the constructor. The missing folder
    // shows when Reserve has to save, and it throws instead of returning a number that the disk
    // does not know about.
    TSerialCounter counter(scratch.Path("missing/folder/s.serial"), ParseSerialFormat("0:2:1"));
    EXPECT_THROW(counter.Reserve(), Exception);
}

TEST(Sha256, KnownDigests)
{
    const auto hex = [](const std::string& text) {
        return Sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits in the first block.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding and the length take a block
    // of their own.
    EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ProductionLog, CsvFieldsAndIsoTime)
{
    TChipRecord record;
    record.time = "2026-12-22T10:00:00Z";
    // The comma would split the field in two, so the port is written in quotes.
    record.port = "sim:AT89S52,swap=6";
    record.chip = "AT89S52";
    record.sha256 = std::string(64, 'a');
    record.serial = 77;
    record.result = TChipResult::WriteError;
    record.durationMs = 1234;
    EXPECT_EQ(CsvLine(record), "2026-12-22T10:00:00Z,\"sim:AT89S52,swap=6\",AT89S52," + std::string(64, 'a') +
                                   ",77,chyba zápisu,1234\n");
    // A chip without a number leaves its field empty, giving two commas in a row, so the later
    // columns stay in place. A quote inside a field is doubled: a"b becomes "a""b".
    record.serial.reset();
    record.result = TChipResult::Interrupted;
    record.port = "a\"b";
    EXPECT_EQ(CsvLine(record), "2026-12-22T10:00:00Z,\"a\"\"b\",AT89S52," + std::string(64, 'a') + ",,přerušeno,1234\n");
    // The real clock cannot be predicted, so just the shape of the time is checked.
    EXPECT_TRUE(std::regex_match(IsoTimeNow(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// --- one kit ---------------------------------------------------------------

TEST_F(ProductionLine, ChipAfterChipEachWithItsSerialNumberInFlashAndLog)
{
    // Four bytes at 0x1FF0, starting at 0x1000 with step 3, low byte first: the three chips get
    // 4096, 4099 and 4102.
    const TSerialFormat format = ParseSerialFormat("0x1FF0:4:0x1000:3:le");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionOptions options = Options(3);
    options.serial = format;
    // The options take addresses, so the counter and the log must outlive the line that uses them.
    options.counter = &counter;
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
        // The expected numbers are 0x1000, 0x1003 and 0x1006. They fit in 16 bits, so the upper
        // two of the four bytes in flash are zero.
        const std::uint32_t serial = 0x1000 + 3 * static_cast<std::uint32_t>(n);
        const auto& flash = FRecorder.done[n].flash;
        const std::vector<std::uint8_t> program = Program();
        EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
        EXPECT_EQ(std::vector(flash.begin() + 0x1FF0, flash.begin() + 0x1FF4),
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                                             0x00, 0x00}));
        // The digest is of the image as written: program, gap, number.
        TMemoryStream written = StreamOf(program);
        // The digest differs from chip to chip because the number is part of the image. It is
        // recomputed here from the same program with this chip's number placed in it.
        PlaceSerial(written, format, serial);
        const TChipRecord& record = FRecorder.done[n].record;
        EXPECT_EQ(record.sha256, Sha256Hex(written.Memory(), static_cast<std::size_t>(written.Size())));
        EXPECT_GT(record.durationMs, 500) << "the erase alone takes 500 ms";
        EXPECT_EQ(lines[n + 1], "2026-12-22T10:00:00Z,kit1,AT89S52," + record.sha256 + "," + std::to_string(serial) +
                                    ",ok," + std::to_string(record.durationMs));
    }
    // The next number is 4102 + 3 = 4105. The format is saved in one fixed notation, so the start
    // given as 0x1000 reads 4096.
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x1FF0:4:4096:3:le\nnext 4105\n");
    EXPECT_FALSE(std::filesystem::exists(SerialStatePath(FLogPath) + ".tmp"));
    // Waits for a chip only when the socket is empty: before the second and
    // third chips.
    EXPECT_EQ(std::count(FRecorder.events.begin(), FRecorder.events.end(), "waiting"), 2);
    // No removal is asked for after the third chip, as the count is already reached.
    EXPECT_EQ(std::count(FRecorder.events.begin(), FRecorder.events.end(), "removal"), 2);

    // A later run goes on from the state file, and the log grows.
    TBenchKit next("kit1");
    TRecorder recorder;
    recorder.Add(next);
    // Reads 4105 from the file, which is the 0x1009 expected below.
    TSerialCounter counter2(SerialStatePath(FLogPath), format);
    options.counter = &counter2;
    // The count applies to one run, not to the whole log. The log then has five lines, the header,
    // three chips and this one, because the header is not written again.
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
    // Locking has to come after the verification, since lock bits can keep the flash from being
    // read back.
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

// A chip taken out before the run answers nothing: logged, its number goes
// to the next chip, and the run ends with a failure.
TEST_F(ProductionLine, ChipThatStopsAnsweringGivesItsNumberToTheNext)
{
    const TSerialFormat format = ParseSerialFormat("0x100:2:500");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    bool first = true;
    // The hook pulls the chip right after it was found, so the failure comes when the line starts
    // to work with it. The flag limits this to the first chip; the second stays in.
    FRecorder.hook = [&first](const std::string& event, TBenchKit& kit) {
        if (event == "found" && first) {
            first = false;
            kit.chip->RemoveChip();
        }
    };
    TProductionOptions options = Options(2);
    options.serial = format;
    options.counter = &counter;
    options.log = &log;
    TProductionLine line(FImage, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    // The failed chip counts toward the two requested, so the run ends with one good chip and not
    // two.
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_FALSE(summary.AllOk());
    ASSERT_EQ(FRecorder.done.size(), 2u);
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::NotAnswering);
    EXPECT_EQ(FRecorder.done[1].record.result, TChipResult::Ok);
    EXPECT_EQ(FRecorder.done[1].record.serial, 500u);
    // 500 is 0x01F4, stored high byte first: 0x01 at 0x100 and 0xF4 at 0x101.
    EXPECT_EQ(FRecorder.done[1].flash[0x100], 0x01);
    EXPECT_EQ(FRecorder.done[1].flash[0x101], 0xF4);
    const auto lines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(lines.size(), 3u);
    // Both log lines carry 500, so a number alone does not identify a finished chip; the result
    // column has to be read with it.
    EXPECT_NE(lines[1].find(",500,neodpovídá,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",500,ok,"), std::string::npos) << lines[2];
    // The released 500 was taken again and confirmed, so the state goes on at 501 and lists no
    // free number.
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:2:500:1:be\nnext 501\n");
}

TEST_F(ProductionLine, ImageTheChipCannotHoldFailsEveryChipWithoutLosingNumbers)
{
    const TSerialFormat format = ParseSerialFormat("0:1:7");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TBenchKit bench("kit1", "AT89S51");
    FRecorder.Add(bench);
    // 0x1001 bytes are one more than the 4096 of an AT89S51. The extra byte is not 0xFF, so it
    // cannot pass for erased flash.
    std::vector<std::uint8_t> big(0x1001, 0xFF);
    big[0x1000] = 0x00; // would wrap onto address 0 of a 4 KiB chip
    TMemoryStream image = StreamOf(big);
    TProductionOptions options = Options(1);
    options.serial = format;
    options.counter = &counter;
    TProductionLine line(image, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(FRecorder.done.size(), 1u);
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::WriteError);
    EXPECT_NE(FRecorder.done[0].record.detail.find("nevejde"), std::string::npos);
    EXPECT_EQ(FRecorder.done[0].flash[0], 0xFF) << "nothing written";
    EXPECT_FALSE(FRecorder.done[0].rst) << "the processor released";
    // A new counter on the same file still gives 7, the first number, so the refused chip used
    // none up.
    TSerialCounter again(SerialStatePath(FLogPath), format);
    EXPECT_EQ(again.Reserve(), 7u);
}

// The program dies after the chip verified but before its number is marked
// used: the chip carries the number, so no later chip may get it.
TEST_F(ProductionLine, CrashBetweenVerifyAndCounterUpdateNeverReusesTheNumber)
{
    // Not derived from Exception, so handlers for Exception do not match it and it leaves Run like
    // a crash rather than a failed chip.
    struct TCrash {};
    const TSerialFormat format = ParseSerialFormat("0x10:2:40");
    // Declared outside the block, because the bench and its flash are destroyed with it.
    std::vector<std::uint8_t> crashedFlash;
    {
        TSerialCounter counter(SerialStatePath(FLogPath), format);
        TProductionLog log(FLogPath);
        TBenchKit bench("kit1");
        FRecorder.Add(bench);
        // "verified" comes before the number is confirmed and before the log line is written, so
        // throwing here leaves both undone.
        FRecorder.hook = [&crashedFlash](const std::string& event, TBenchKit& kit) {
            if (event == "verified") {
                crashedFlash.assign(kit.chip->Flash().begin(), kit.chip->Flash().end());
                throw TCrash{};
            }
        };
        TProductionOptions options = Options(5);
        options.serial = format;
        options.counter = &counter;
        options.log = &log;
        TProductionLine line(FImage, options, FRecorder);
        EXPECT_THROW(line.Run({bench.Slot()}), TCrash);
    }
    ASSERT_FALSE(crashedFlash.empty());
    // 40 is 0x0028 and the high byte comes first, so the low byte is at 0x11.
    EXPECT_EQ(crashedFlash[0x11], 40) << "the chip verified with number 40";
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 1u) << "only the header: the chip was never logged";

    // The file still has 40 as reserved, so this counter treats it as used and starts at 41. A gap
    // in the numbers is accepted; a duplicate is not.
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    // The fixture's recorder still carries the crash hook, so the second run gets one of its own.
    TRecorder recorder;
    recorder.Add(bench);
    TProductionOptions options = Options(2);
    options.serial = format;
    options.counter = &counter;
    options.log = &log;
    TProductionLine line(FImage, options, recorder);
    EXPECT_TRUE(line.Run({bench.Slot()}).AllOk());
    ASSERT_EQ(recorder.done.size(), 2u);
    EXPECT_EQ(recorder.done[0].record.serial, 41u);
    EXPECT_EQ(recorder.done[1].record.serial, 42u);
}

// --- several kits ----------------------------------------------------------

TEST_F(ProductionLine, ParallelKitsGiveEachNumberToExactlyOneVerifiedChip)
{
    const TSerialFormat format = ParseSerialFormat("0x20:2:1");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    // The slots refer to kits inside the benches. Holding each bench by pointer keeps its address
    // fixed while the vector grows.
    std::vector<std::unique_ptr<TBenchKit>> benches;
    std::vector<TProductionKit> slots;
    for (const char* chip : {"AT89S52", "AT89S51", "AT89S8253", "AT89LS52"}) {
        benches.push_back(std::make_unique<TBenchKit>(std::string("kit-") + chip, chip));
        FRecorder.Add(*benches.back());
        slots.push_back(benches.back()->Slot());
    }
    // One count is shared by the four kits. How the chips divide among them is not fixed, so the
    // checks below look at totals and sets, not at any order.
    constexpr int kChips = 12;
    TProductionOptions options = Options(kChips);
    options.serial = format;
    options.counter = &counter;
    options.log = &log;
    TProductionLine line(FImage, options, FRecorder);
    const TProductionSummary summary = line.Run(slots);
    EXPECT_EQ(summary.ok, kChips);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(FRecorder.failures.empty());

    // Each number once, in the flash of the chip whose line names it.
    std::set<std::uint64_t> numbers;
    for (const auto& done : FRecorder.done) {
        ASSERT_TRUE(done.record.serial.has_value());
        // insert reports false for a number already in the set, which would mean two chips carry
        // it.
        EXPECT_TRUE(numbers.insert(*done.record.serial).second) << "number " << *done.record.serial << " twice";
        // Puts the two big-endian bytes back together: 0x00 and 0x0C give 12.
        const std::uint64_t inFlash = std::uint64_t{done.flash[0x20]} << 8 | done.flash[0x21];
        EXPECT_EQ(inFlash, *done.record.serial) << done.record.port;
        // Skips the four characters of "kit-", which leaves the chip name the kit was created
        // with.
        EXPECT_EQ(done.record.chip, done.record.port.substr(4));
    }
    // Twelve different numbers with 1 as the smallest and 12 as the largest can only be 1 to 12,
    // with no gap.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kChips));
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kChips));
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), kChips + 1u);
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0020:2:1:1:be\nnext 13\n");
}

// The last chip of the count goes to one kit: a kit still waiting for a chip
// ends then instead of waiting for one that never comes.
TEST_F(ProductionLine, KitWaitingWhenTheCountIsReachedEnds)
{
    TBenchKit busy("kit1");
    TBenchKit empty("kit2");
    empty.idle = true;
    empty.chip->RemoveChip();
    // Comes after the removal, so that the kit looks at the socket once it is empty.
    empty.kit->Reidentify();
    FRecorder.Add(busy);
    FRecorder.Add(empty);
    TProductionLine line(FImage, Options(2), FRecorder);
    // Both chips have to come from kit1. If the other kit did not end with the count, Run would
    // not return and the test would hang rather than fail.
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
    // The kit and the hook share one flag, so raising it in the hook reaches the kit that is
    // waiting.
    bench.kit->SetInterruptFlag(&flag);
    FRecorder.Add(bench);
    FRecorder.hook = [&flag](const std::string& event, TBenchKit&) {
        if (event == "waiting")
            flag.Raise(2);
    };
    // With no count, the interrupt is what ends this run.
    TProductionOptions options = Options(std::nullopt);
    options.log = &log;
    TProductionLine line(FImage, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(summary.failed, 0);
    // A run stopped between chips is not a failure: the finished chip counts, and the log holds
    // the header and its one line.
    EXPECT_TRUE(summary.AllOk());
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 2u);
    EXPECT_FALSE(bench.chip->Rst()) << "the reset line released";
}

// Raises the flag once the chip's flash holds its first programmed byte:
// in the middle of the write.
class TInterruptingLines final : public ISerialLines {
public:
    // Takes ownership of the simulated kit but only refers to the flag, which must outlive this
    // object.
    TInterruptingLines(std::unique_ptr<sim::TSimKit> chip, TInterruptFlag& flag)
        : FChip(std::move(chip)), FFlag(flag) {}
    void SetDTR(bool on) override
    {
        // Checked before the change is passed on, at each DTR change, so the flag is also raised
        // again later on. It works only if the program's first byte is not 0xFF; otherwise the
        // write would go unnoticed.
        if (FChip->Flash()[0] != 0xFF)
            FFlag.Raise(2);
        FChip->SetDTR(on);
    }
    void SetRTS(bool on) override { FChip->SetRTS(on); }
    void SetBreak(bool on) override { FChip->SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FChip->GetModemStatus(); }
    // Lets the test look at the chip after the lines have been moved into the port.
    sim::TSimKit& Chip() { return *FChip; }

private:
    std::unique_ptr<sim::TSimKit> FChip;
    TInterruptFlag& FFlag;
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
    // Taken before the move below, which hands the object to the port. The reference stays valid
    // as long as the kit lives.
    TInterruptingLines& socket = *lines;
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    kit.SetInterruptFlag(&flag);

    // The chip sits behind custom lines and not in a TBenchKit, so the fixture's recorder has no
    // bench to register. This observer just keeps the finished records.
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

    // The interrupted chip counts as failed, unlike an interrupt during the wait, and the other
    // two of the three requested are not started.
    EXPECT_EQ(summary.ok, 0);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(observer.records.size(), 1u) << "no further chip after the interrupt";
    EXPECT_EQ(observer.records[0].result, TChipResult::Interrupted);
    // Byte 0 is programmed while byte 0x1F is still erased, which places the stop between the two.
    EXPECT_NE(socket.Chip().Flash()[0], 0xFF);
    EXPECT_EQ(socket.Chip().Flash()[0x1F], 0xFF) << "stopped in the middle of the write";
    EXPECT_FALSE(socket.Chip().Rst()) << "the reset line released";
    const auto logLines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_NE(logLines[1].find(",9,přerušeno,"), std::string::npos) << logLines[1];
    // The interrupted chip did not verify: its number is free again.
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:1:9:1:be\nnext 10\nfree 9\n");
}

} // namespace
} // namespace kavro
