// Serial numbers: the format and its place in the image, the counter and
// its state file, and numbers that are never handed out twice, across
// failed chips, crashes, kits at once and runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/exception.h"
#include "production/production.h"
#include "tests/support/production_bench.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using namespace testing_support;

// Runs whole lines of chips on simulated kits. The scratch log path, image and recorder used by
// the tests come from the shared fixture; ProductionState below has the same base and differs in
// name only, which splits the tests into two suites.
class ProductionLine : public TProductionFixture {};

// Covers the counter's state file and how it agrees with the log, mostly without looking at the
// chips themselves.
class ProductionState : public TProductionFixture {};

// --- serial number format and the counter ----------------------------------

TEST(SerialFormat, ParsesWhatTheOptionSaysAndRefusesTheRest)
{
    // One accepted text and what must come out of it; the order of the fields is the order of the
    // initializers below.
    struct TGood {
        const char* text;
        std::uint32_t address;
        int bytes;
        std::uint64_t start;
        std::uint64_t step;
        bool bigEndian;
    };
    // Step and byte order may both be left out, giving 1 and big endian, and the order may follow
    // the start directly, as in the third case. Numbers are read as decimal or with 0x. The last
    // two cases sit on a limit: the greatest 64-bit start, and one byte at 0xFFFF holding 255.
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
    // Each text breaks one rule next to a good one: 0 or 9 bytes are outside 1 to 8, two bytes at
    // 0xFFFF would end at 0x10000, 256 does not fit in one byte, and a step of 0 would repeat the
    // same number. A leading space and a capital BE are refused too, so nothing is trimmed or
    // folded.
    for (const char* bad : {"", "0x10", "0x10:4", "1:2:3:4:5", "x:1:1", "1:0:1", "1:9:1", "0xFFFF:2:1",
                            "1:1:256", "1:2:1:0", "1:2:-1", "1:2:1:le:be", " 1:2:3", "1:2:3:BE"}) {
        EXPECT_THROW(ParseSerialFormat(bad), Exception) << bad;
    }
}

// Both calls work on the same image, so the second also shows that a serial placed inside the
// image changes its own bytes and nothing else.
TEST(SerialFormat, PlacedInEitherByteOrderAndTheImageGrowsErased)
{
    TMemoryStream image = StreamOf({0x01, 0x02});
    // The image ends at address 1 and the serial starts at 4, so addresses 2 and 3 must be filled
    // with 0xFF, the erased value, and not with zeros, which would be programmed.
    PlaceSerial(image, ParseSerialFormat("4:3:0:1:be"), 0x123456);
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0x01, 0x02, 0xFF, 0xFF, 0x12, 0x34, 0x56}));
    // Little endian puts the low byte first: 0xBEEF becomes EF BE at addresses 0 and 1, and the
    // length stays at seven.
    PlaceSerial(image, ParseSerialFormat("0:2:0:1:le"), 0xBEEF);
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0xEF, 0xBE, 0xFF, 0xFF, 0x12, 0x34, 0x56}));
}

// --- the serial number's place ---------------------------------------------

TEST(SerialPlace, RefusedWhereItWouldOverwriteTheProgramOrLeaveTheChip)
{
    // Program bytes at 0x00..0x1F, erased up to 0x3F.
    const TMemoryStream image = StreamOf(Program());
    struct TCase {
        const char* serial;
        const char* overlap; // nullptr: accepted
    };
    // The second case straddles the end of the program: the serial takes 0x1E to 0x21, but the
    // message must name just the shared part, 0x1E to 0x1F. The accepted ones start on the first
    // erased byte, run one byte past the image, and lie wholly beyond it; the size of the chip is
    // a separate check.
    for (const TCase& c : {TCase{"0x10:2:1", "adresy 0x0010 až 0x0011) by přepsalo bajty programu na adresách "
                                             "0x0010 až 0x0011"},
                           TCase{"0x1E:4:1", "adresy 0x001E až 0x0021) by přepsalo bajty programu na adresách "
                                             "0x001E až 0x001F"},
                           TCase{"0x20:2:1", nullptr}, TCase{"0x3F:2:1", nullptr}, TCase{"0x1000:8:1", nullptr}}) {
        SCOPED_TRACE(c.serial);
        const TSerialFormat format = ParseSerialFormat(c.serial);
        if (c.overlap == nullptr)
            EXPECT_NO_THROW(CheckSerialPlace(format, image));
        else
            EXPECT_TRUE(Contains(MessageOf<TProductionRefusal>([&] { CheckSerialPlace(format, image); }), c.overlap));
    }
    // The end is exclusive: 0x0FFE plus 2 bytes is 0x1000, exactly 4096, and still fits. One
    // address higher, the second byte would land on 0x1000, and the message below names both
    // addresses.
    EXPECT_NO_THROW(CheckSerialFits(ParseSerialFormat("0x0FFE:2:1"), "AT89S51", 4096));
    // A size of 0 stands for a chip whose size is not known, so no limit is applied rather than
    // every address being refused.
    EXPECT_NO_THROW(CheckSerialFits(ParseSerialFormat("0x1FF0:4:1"), "0x1E7706", 0)) << "size not known";
    EXPECT_EQ(MessageOf<TProductionRefusal>([] { CheckSerialFits(ParseSerialFormat("0x0FFF:2:1"), "AT89S51", 4096); }),
              "Sériové číslo (adresy 0x0FFF až 0x1000) leží mimo paměť Flash procesoru AT89S51 o velikosti 4096 B");
}

// Follows one counter through confirm, release and an abrupt end, then opens a second one on the
// state the first left behind.
TEST(SerialCounter, NumbersGoBackOnFailureAndAreNeverHandedOutTwiceAcrossRuns)
{
    TScratchDir scratch("kavro-serial");
    const std::string state = scratch.Path("s.serial");
    // One byte starting at 250 with step 2 leaves room for just three numbers, 250, 252 and 254,
    // so a number lost or repeated shows at once.
    const TSerialFormat format = ParseSerialFormat("0:1:250:2");
    {
        // The block ends without confirming or releasing the last two numbers. What the next
        // counter knows about them must therefore already be in the file.
        TSerialCounter counter(state, format);
        EXPECT_EQ(counter.Reserve(), 250u);
        EXPECT_EQ(counter.Reserve(), 252u);
        counter.Confirm(250);
        counter.Release(252); // failed chip: the next one gets it
        EXPECT_EQ(counter.Reserve(), 252u);
        EXPECT_EQ(counter.Reserve(), 254u);
        // The program dies here with 252 and 254 reserved: either may be in
        // a verified chip.
    }
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
    // The next number would be 256. Had 252 or 254 come back as free, Reserve would return it here
    // instead of throwing.
    TSerialCounter again(state, format);
    // 254 was the last number that fits in one byte.
    EXPECT_THROW(again.Reserve(), Exception);

    // A file with foreign content is refused on opening. Taking it for a fresh start would begin
    // again from the first number.
    std::ofstream(scratch.Path("bad.serial")) << "not a state file\n";
    EXPECT_THROW(TSerialCounter(scratch.Path("bad.serial"), format), Exception);
    // Here the header is right and the number is followed by a letter.
    std::ofstream(scratch.Path("odd.serial")) << "kavro-serial 1\nnext 12x\n";
    EXPECT_THROW(TSerialCounter(scratch.Path("odd.serial"), format), Exception);
}

// Opening the counter succeeds even though the folder does not exist; it is Reserve that must
// throw. A number handed out without its reservation on disk could be given again after a crash.
TEST(SerialCounter, StateThatCannotBeWrittenRefusesTheNumber)
{
    TScratchDir scratch("kavro-serial");
    TSerialCounter counter(scratch.Path("missing/folder/s.serial"), ParseSerialFormat("0:2:1"));
    EXPECT_THROW(counter.Reserve(), Exception);
}

// --- reading the state -----------------------------------------------------

#ifndef _WIN32

TEST_F(ProductionState, StateThatExistsButCannotBeReadIsRefused)
{
    // The label serves twice, as the trace text and as the file's name; make then puts something
    // unreadable at that path.
    struct TCase {
        const char* label;
        std::function<void(const std::string& path)> make;
    };
    // Two of these can hang a careless reader: /dev/zero never reports an end, and opening a pipe
    // for reading waits for a writer. If the test stops making progress, the state is being read
    // without first looking at what it is or how long it is.
    const std::vector<TCase> cases{
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a device without end", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"too large to be a state",
         [this](const std::string& path) {
             // The start is a valid state, followed by 2 MiB of empty lines, so it is the size and
             // not the first lines that must cause the refusal. Write takes a name within the
             // scratch folder, hence the file name cut from the path.
             FScratch.Write(std::filesystem::path(path).filename().string(),
                            "kavro-serial 1\nnext 40\n" + std::string(2 << 20, '\n'));
         }},
        {"no right to read",
         [this](const std::string& path) {
             FScratch.Write(std::filesystem::path(path).filename().string(), "kavro-serial 1\nnext 40\n");
             // The rights go last, since the file must first be written.
             chmod(path.c_str(), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "no right to read" && geteuid() == 0)
            continue; // rights do not bind the superuser
        const std::string path = FScratch.Path(std::string(c.label) + ".serial");
        c.make(path);
        // The constructor alone must fail, with the error type for files, and the message must
        // name the path so that the operator knows which file to look at.
        const std::string message = MessageOf<TProductionFileError>([&] { TSerialCounter(path, FFormat); });
        EXPECT_TRUE(Contains(message, path)) << message;
    }
}
#endif

// The state records the format it was started with, and a counter opened with another one is
// refused before it gives a number.
TEST_F(ProductionState, StateOfAnotherSerialIsRefusedNamingBoth)
{
    {
        TSerialCounter counter(FStatePath, ParseSerialFormat("0x100:4:100000"));
        // Saves the state together with its format line, which the next counter is compared
        // against.
        counter.Confirm(counter.Reserve());
    }
    // Same address, but one byte and another start. In the message both formats appear in full
    // form, with the default step and byte order filled in and the address as four hex digits.
    const TSerialFormat small = ParseSerialFormat("0x100:1:5");
    EXPECT_EQ(MessageOf<TProductionRefusal>([&] { TSerialCounter(FStatePath, small); }),
              "Sériové číslo 0x0100:1:5:1:be nesouhlasí se stavovým souborem " + FStatePath +
                  ", který patří k --serial 0x0100:4:100000:1:be");
    // A state written before the format was recorded: its numbers must
    // still fit.
    for (const char* text : {"kavro-serial 1\nnext 100001\n", "kavro-serial 1\nnext 6\nfree 300\n"}) {
        SCOPED_TRACE(text);
        FScratch.Write("line.csv.serial", text);
        EXPECT_TRUE(Contains(MessageOf<TProductionRefusal>([&] { TSerialCounter(FStatePath, small); }),
                             "se nevejde do 1 B"));
    }
    TMemoryStream image = StreamOf({0x01});
    // 256 needs two bytes and the format has one. The check comes before any change, so the image
    // neither grows nor gets a partial number.
    EXPECT_THROW(PlaceSerial(image, small, 256), Exception) << "never written cut short";
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0x01}));
}

// --- numbers skipped by a crash --------------------------------------------

TEST_F(ProductionState, NumbersACrashSkippedAreLoggedOnceAsSkipped)
{
    // Of the numbers below 43, 40 and 42 are still reserved and 41 is not listed, meaning it was
    // settled. So just 40 and 42 are to be logged as skipped.
    FScratch.Write("line.csv.serial", "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 43\nreserved 40\nreserved 42\n");
    // The counter and the log are opened anew on each pass, as in two runs of the program. The
    // first pass has to clear the reservations from the state, or the second would log them again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TSerialCounter counter(FStatePath, FFormat);
        TProductionLog log(FLogPath);
        TBenchKit bench("kit1");
        TRecorder recorder;
        recorder.Add(bench);
        TProductionLine line(FImage, Options(1, &counter, &log), recorder);
        EXPECT_TRUE(line.Run({bench.Slot()}).AllOk());
        ASSERT_EQ(recorder.done.size(), 1u);
        EXPECT_EQ(recorder.done[0].record.serial, 43u + run);
    }
    const auto lines = LinesOf(ReadText(FLogPath));
    // The header, two skipped numbers and one chip from each pass. A skipped number belongs to no
    // chip, so the fields for the kit and the chip stay empty.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "2026-12-22T10:00:00Z,,,,40,přeskočeno,0");
    EXPECT_EQ(lines[2], "2026-12-22T10:00:00Z,,,,42,přeskočeno,0");
    EXPECT_TRUE(Contains(lines[3], ",43,ok,"));
    EXPECT_TRUE(Contains(lines[4], ",44,ok,")) << "nothing skipped twice";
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
    // The recorder calls the hook with the name of each event. The flag limits the removal to the
    // first chip found, so the second stays in and takes the number.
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
    // A failed chip counts towards the two asked for: the run ends after one failure and one
    // success, not after two good chips.
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_FALSE(summary.AllOk());
    ASSERT_EQ(FRecorder.done.size(), 2u);
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::NotAnswering);
    EXPECT_EQ(FRecorder.done[1].record.result, TChipResult::Ok);
    EXPECT_EQ(FRecorder.done[1].record.serial, 500u);
    // 500 is 0x01F4, stored with the high byte first at 0x100.
    EXPECT_EQ(FRecorder.done[1].flash[0x100], 0x01);
    EXPECT_EQ(FRecorder.done[1].flash[0x101], 0xF4);
    const auto lines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(lines.size(), 3u);
    // Number 500 stands on both log lines: the failed one names the number that chip was to get,
    // the second the chip that carries it.
    EXPECT_NE(lines[1].find(",500,neodpovídá,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",500,ok,"), std::string::npos) << lines[2];
    // After a release and a confirm of the same number nothing may be left over: no free line, no
    // reserved line, and next just past 500.
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0100:2:500:1:be\nnext 501\n");
}

// The image is one byte longer than the chip's 4 KiB. The chip must fail before anything is
// written, and its number must go back to the counter.
TEST_F(ProductionLine, ImageTheChipCannotHoldFailsEveryChipWithoutLosingNumbers)
{
    const TSerialFormat format = ParseSerialFormat("0:1:7");
    // Held by pointer so that it can be closed before the end of the test, when the state is
    // opened again.
    auto counter = std::make_unique<TSerialCounter>(SerialStatePath(FLogPath), format);
    TBenchKit bench("kit1", "AT89S51");
    FRecorder.Add(bench);
    std::vector<std::uint8_t> big(0x1001, 0xFF);
    big[0x1000] = 0x00; // would wrap onto address 0 of a 4 KiB chip
    TMemoryStream image = StreamOf(big);
    TProductionOptions options = Options(1);
    options.serial = format;
    options.counter = counter.get();
    TProductionLine line(image, options, FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(FRecorder.done.size(), 1u);
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::WriteError);
    EXPECT_NE(FRecorder.done[0].record.detail.find("nevejde"), std::string::npos);
    // Address 0 is the place of the serial and also where the byte from 0x1000 would wrap to; 0xFF
    // shows that neither 7 nor 0x00 reached it.
    EXPECT_EQ(FRecorder.done[0].flash[0], 0xFF) << "nothing written";
    EXPECT_FALSE(FRecorder.done[0].rst) << "the processor released";
    counter.reset();
    // A new counter starts from the file alone. Getting 7 again proves that the release was saved
    // and not just kept in memory.
    TSerialCounter again(SerialStatePath(FLogPath), format);
    EXPECT_EQ(again.Reserve(), 7u);
}

// The program dies after the chip verified but before its number is marked
// used: the chip carries the number, so no later chip may get it.
TEST_F(ProductionLine, CrashBetweenVerifyAndCounterUpdateNeverReusesTheNumber)
{
    // Unrelated to the program's own Exception, so code that handles chip errors by that type does
    // not turn it into a failed chip, and it leaves Run as a crash would.
    struct TCrash {};
    const TSerialFormat format = ParseSerialFormat("0x10:2:40");
    std::vector<std::uint8_t> crashedFlash;
    {
        TSerialCounter counter(SerialStatePath(FLogPath), format);
        TProductionLog log(FLogPath);
        TBenchKit bench("kit1");
        FRecorder.Add(bench);
        FRecorder.hook = [&crashedFlash](const std::string& event, TBenchKit& kit) {
            if (event == "verified") {
                // The flash is copied before the throw because the kit is destroyed at the end of
                // the block.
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
    // 40 fits in the low byte, which in big endian is the second one, at 0x11.
    EXPECT_EQ(crashedFlash[0x11], 40) << "the chip verified with number 40";
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 1u) << "only the header: the chip was never logged";

    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    // A fresh recorder is needed: the fixture's one still has the hook that throws on "verified"
    // and would end this run too.
    TRecorder recorder;
    recorder.Add(bench);
    TProductionOptions options = Options(2);
    options.serial = format;
    options.counter = &counter;
    options.log = &log;
    TProductionLine line(FImage, options, recorder);
    EXPECT_TRUE(line.Run({bench.Slot()}).AllOk());
    ASSERT_EQ(recorder.done.size(), 2u);
    // 40 is still reserved in the state, and a reservation left by a crash is not offered again,
    // so the count goes on with 41.
    EXPECT_EQ(recorder.done[0].record.serial, 41u);
    EXPECT_EQ(recorder.done[1].record.serial, 42u);
}

// Four kits draw from one counter and write to one log. The order in which chips finish is not
// fixed, so the checks look at the set of numbers and never at their sequence.
TEST_F(ProductionLine, ParallelKitsGiveEachNumberToExactlyOneVerifiedChip)
{
    const TSerialFormat format = ParseSerialFormat("0x20:2:1");
    TSerialCounter counter(SerialStatePath(FLogPath), format);
    TProductionLog log(FLogPath);
    // Each kit sits behind a pointer and keeps its address while the vector grows, which matters
    // because the recorder is given the kits by reference.
    std::vector<std::unique_ptr<TBenchKit>> benches;
    std::vector<TProductionKit> slots;
    for (const char* chip : {"AT89S52", "AT89S51", "AT89S8253", "AT89LS52"}) {
        // The port name is "kit-" plus the chip's name. Cutting the first four characters from a
        // record's port later gives the chip that must stand in the same record.
        benches.push_back(std::make_unique<TBenchKit>(std::string("kit-") + chip, chip));
        FRecorder.Add(*benches.back());
        slots.push_back(benches.back()->Slot());
    }
    constexpr int kChips = 12;
    // Twelve is the total for all kits together, not for each of them.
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
        EXPECT_TRUE(numbers.insert(*done.record.serial).second) << "number " << *done.record.serial << " twice";
        // Reads the two bytes back high byte first, as the default order wrote them, so the number
        // in the record is compared with what the chip really holds.
        const std::uint64_t inFlash = std::uint64_t{done.flash[0x20]} << 8 | done.flash[0x21];
        EXPECT_EQ(inFlash, *done.record.serial) << done.record.port;
        EXPECT_EQ(done.record.chip, done.record.port.substr(4));
    }
    // Twelve different numbers with 1 as the least and 12 as the greatest leave no gap and no
    // repeat.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kChips));
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kChips));
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), kChips + 1u);
    EXPECT_EQ(ReadText(SerialStatePath(FLogPath)), "kavro-serial 1\nformat 0x0020:2:1:1:be\nnext 13\n");
}

// --- the log is the ledger ------------------------------------------------

// A log that gave 40 (ok), 41 (skipped) and 43 (interrupted), and a chip
// whose port holds a comma.
std::string LedgerLog()
{
    // 42 is the one number below 44 that the log does not give. The quoted port on the last line
    // makes a plain split at commas find 43 in the wrong field.
    return std::string(kLogHeader) + "\n" +
           "2026-12-22T10:00:00Z,kit1,AT89S52,ab,40,ok,900\n"
           "2026-12-22T10:00:00Z,,,,41,přeskočeno,0\n"
           "2026-12-22T10:00:00Z,\"a,b\",AT89S52,ab,43,přerušeno,12\n";
}

// Whatever the state says, no number the log gives is handed out again;
// a missing state is rebuilt from the log and said so.
TEST_F(ProductionState, NumbersTheLogGivesAreNeverHandedOutAgain)
{
    struct TCase {
        const char* label;
        const char* state; // nullptr: none
        // What successive calls of Reserve must return.
        std::vector<std::uint64_t> next;
        bool rebuilt;
    };
    // With no state the count resumes after the highest logged number, 43, and 42 is not offered.
    // With the old backup it starts at 40 but passes over 40, 41 and 43, giving 42 and then 44. In
    // the third case 40 and 43 are dropped from the free numbers because the log gives them, which
    // leaves 42 and then next 44.
    const TCase cases[] = {
        {"state lost", nullptr, {44, 45}, true},
        {"state restored from an old backup", "kavro-serial 1\nnext 40\n", {42, 44}, false},
        {"logged numbers free in the state", "kavro-serial 1\nnext 44\nfree 40\nfree 43\nfree 42\n", {42, 44}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        FScratch.Write("line.csv", LedgerLog());
        // The case before left its own state here, and the first case depends on there being none.
        std::filesystem::remove(FStatePath);
        if (c.state != nullptr)
            FScratch.Write("line.csv.serial", c.state);
        TProductionFiles files = OpenProductionFiles(FLogPath, FFormat, FImagePath);
        EXPECT_EQ(files.counter->Rebuilt(), c.rebuilt);
        EXPECT_EQ(files.notice.empty(), !c.rebuilt) << files.notice;
        if (c.rebuilt) {
            EXPECT_TRUE(Contains(files.notice, "od čísla 44")) << files.notice;
        }
        for (const std::uint64_t number : c.next)
            EXPECT_EQ(files.counter->Reserve(), number);
    }
}

// A state that cannot be told apart from a fresh start is refused: a link
// to nothing (a share not mounted), or a state another run holds (the log
// moved away during that run, so the log's own lock is no longer met).
TEST_F(ProductionState, StateBehindADanglingLinkOrHeldByAnotherRunIsRefused)
{
#ifdef _WIN32
    // The log cannot be moved while a run holds it open, and wine makes no
    // links.
    GTEST_SKIP() << "POSIX links and moves";
#endif
    // The target's folder does not exist. Taken for a missing state, this would start the numbers
    // from the beginning while the real counter lies elsewhere, so the message names both the link
    // and its target.
    std::filesystem::create_symlink(FScratch.Path("share/counter"), FStatePath);
    EXPECT_TRUE(Contains(MessageOf<TProductionFileError>([&] { OpenProductionFiles(FLogPath, FFormat, FImagePath); }),
                         FStatePath + " je odkaz na " + FScratch.Path("share/counter")));
    std::filesystem::remove(FStatePath);

    // Stays open over the next steps and so holds the state, the way a run in progress does.
    TProductionFiles first = OpenProductionFiles(FLogPath, FFormat, FImagePath);
    first.counter->Confirm(first.counter->Reserve());
    // With the log gone from its path, the second opening meets no lock there, and only the one on
    // the state can stop it.
    std::filesystem::rename(FLogPath, FScratch.Path("moved.csv"));
    EXPECT_EQ(MessageOf<TProductionFileError>([&] { OpenProductionFiles(FLogPath, FFormat, FImagePath); }),
              "Se souborem " + FStatePath + " právě pracuje jiný běh kavro-cli produce");
    // The refused attempt must not disturb the run that holds the files: it goes on and uses 41.
    first.counter->Confirm(first.counter->Reserve());
    // Assigning an empty value closes the counter and the log, which lets the next opening
    // through.
    first = {};
    TProductionFiles second = OpenProductionFiles(FLogPath, FFormat, FImagePath);
    // 40 and 41 are in no log under this name, so 42 can come only from the state.
    EXPECT_EQ(second.counter->Reserve(), 42u);
}

// Two benches share one counter through links to the same state: each save
// goes through the link, which stays a link, so the shared counter
// advances.
TEST_F(ProductionState, BenchesSharingACounterThroughLinksShareItsNumbers)
{
    std::filesystem::create_directory(FScratch.Path("share"));
    std::error_code noLinks;
    // Tries one link first, since some systems do not let a program make them; the test is then
    // skipped rather than failed.
    std::filesystem::create_symlink(FScratch.Path("share"), FScratch.Path("probe"), noLinks);
    if (noLinks)
        GTEST_SKIP() << "no links here: " << noLinks.message();
    const std::string shared = FScratch.Path("share/counter.serial");
    std::vector<std::uint64_t> given;
    for (const char* bench : {"a", "b", "a", "b"}) {
        SCOPED_TRACE(bench);
        const std::string log = FScratch.Path(std::string(bench) + ".csv");
        // Each link is made once, on the bench's first turn. On its second turn the link has to be
        // still there from before.
        if (!std::filesystem::is_symlink(SerialStatePath(log)))
            std::filesystem::create_symlink(shared, SerialStatePath(log));
        // Opening through a link that names no file is refused, so the very first number is taken
        // on the shared path itself. From then on the file exists and both benches go through
        // their links.
        if (std::filesystem::exists(shared) || std::string(bench) == "b") {
            TProductionFiles files = OpenProductionFiles(log, FFormat, FImagePath);
            given.push_back(files.counter->Reserve());
            files.counter->Confirm(given.back());
        } else {
            // The first bench starts the counter: its link names no file yet.
            TSerialCounter counter(shared, FFormat);
            given.push_back(counter.Reserve());
            counter.Confirm(given.back());
        }
        EXPECT_TRUE(std::filesystem::is_symlink(SerialStatePath(log)));
    }
    // Each bench has its own log, which knows nothing of the other's numbers, so the unbroken
    // sequence comes from the shared state.
    EXPECT_EQ(given, (std::vector<std::uint64_t>{40, 41, 42, 43}));
    EXPECT_EQ(ReadText(shared), "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 44\n");
}

// The state's form is strict: what a hand or a broken tool made of it is
// refused, naming the reason.
TEST_F(ProductionState, StateEditedByHandIsRefused)
{
    struct TCase {
        const char* text;
        const char* reason;
    };
    // The fixture's format starts at 40, which is why 39 and 12 are too low. A number listed as
    // free twice, or as free and reserved, could reach two chips, and a missing or doubled next
    // leaves the count undecided. The last text has no number after next and gets the general
    // message.
    const TCase cases[] = {
        {"kavro-serial 1\nnext 45\nnext 41\n", "více řádků next"},
        {"kavro-serial 1\nnext 39\n", "číslo 39 je menší než START 40"},
        {"kavro-serial 1\nnext 45\nfree 12\n", "číslo 12 je menší než START 40"},
        {"kavro-serial 1\nnext 45\nfree 42\nreserved 42\n", "číslo 42 je volné i rezervované zároveň"},
        {"kavro-serial 1\nnext 45\nfree 42\nfree 42\n", "číslo 42 je volné dvakrát"},
        {"kavro-serial 1\nfree 42\n", "chybí řádek next"},
        {"kavro-serial 1\nnext 45\nnext\n", "je poškozen"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        FScratch.Write("line.csv.serial", c.text);
        const std::string message = MessageOf<Exception>([&] { TSerialCounter(FStatePath, FFormat); });
        EXPECT_TRUE(Contains(message, "Stavový soubor " + FStatePath + " je poškozen")) << message;
        EXPECT_TRUE(Contains(message, c.reason)) << message;
    }
}

// A number a crash left reserved that the log already gives (the record was
// written, the state save after it was not) is not logged again as skipped.
TEST_F(ProductionState, NumberLoggedBeforeAFailedStateSaveIsNotSkippedAgain)
{
    FScratch.Write("line.csv", std::string(kLogHeader) + "\n2026-12-22T10:00:00Z,kit1,AT89S52,ab,40,ok,900\n");
    // 40 and 41 are both reserved, but the log already gives 40 as ok. So 41 alone is to be logged
    // as skipped, and the chip gets 42.
    FScratch.Write("line.csv.serial", "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 42\nreserved 40\nreserved 41\n");
    TProductionFiles files = OpenProductionFiles(FLogPath, FFormat, FImagePath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionLine line(FImage, Options(1, files.counter.get(), files.log.get()), FRecorder);
    EXPECT_TRUE(line.Run({bench.Slot()}).AllOk());
    const auto lines = LinesOf(ReadText(FLogPath));
    // The header, the old line for 40, then 41 skipped and 42 for the new chip.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(Contains(lines[2], ",41,přeskočeno,")) << lines[2];
    EXPECT_TRUE(Contains(lines[3], ",42,ok,")) << lines[3];
}

// The state is saved through a temporary file of its own: a link planted
// under the old temporary name is neither followed nor removed, and a
// private state stays private.
TEST_F(ProductionState, StateSaveLeavesPlantedNamesAloneAndKeepsTheMode)
{
    FScratch.Write("victim", "victim");
    std::error_code noLinks;
    std::filesystem::create_symlink(FScratch.Path("victim"), FStatePath + ".tmp", noLinks);
    if (noLinks)
        GTEST_SKIP() << "no links here: " << noLinks.message();
    FScratch.Write("line.csv.serial", "kavro-serial 1\nnext 40\n");
    // Set before the counter opens the state, because the save puts another file in its place and
    // has to carry these rights over.
    std::filesystem::permissions(FStatePath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        TSerialCounter counter(FStatePath, FFormat);
        counter.Confirm(counter.Reserve());
    }
    EXPECT_EQ(ReadText(FScratch.Path("victim")), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(FStatePath + ".tmp"));
    // The state was written without a format line; the save adds it.
    EXPECT_EQ(ReadText(FStatePath), "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 41\n");
    // The mask leaves the read, write and execute bits of owner, group and others, so any right
    // gained by the group or others would show.
    EXPECT_EQ(std::filesystem::status(FStatePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace kavro
