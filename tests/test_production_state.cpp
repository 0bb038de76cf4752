// The production line's files and its stops: one run per log and state,
// state files that cannot be read or belong to another --serial, the serial
// number's place, a state or log that cannot be written in the middle of a
// run, the numbers a crash skipped, threads that cannot start, ports whose
// lines fail, and what the operator is told about odd chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/exception.h"
#include "core/interrupt.h"
#include "production/production.h"
#include "sim/adapter_model.h"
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

// An empty part is found in any text, so the check means something only when part is not empty.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the call and hands back the message of the exception it raised, so a test can compare the
// text. TError is named by the caller and also catches types derived from it. An exception of
// another type passes through and fails the test there.
template <typename TError, typename F> std::string MessageOf(F&& call)
{
    try {
        call();
    } catch (const TError& e) {
        return e.Message();
    }
    // ADD_FAILURE records the failure but does not leave the function, so an empty message is
    // returned and the caller's own comparison runs against it.
    ADD_FAILURE() << "nothing raised";
    return {};
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own members.
// Log, state and image are paths inside the scratch folder, and no log or state exists until a
// test creates it.
class ProductionState : public ::testing::Test {
protected:
    // The options keep plain pointers, so counter and log must outlive the line that uses them.
    // Without a count the line has no target, and a test has to end it by a failure or an
    // interrupt.
    TProductionOptions Options(std::optional<int> count, TSerialCounter* counter = nullptr,
                               TProductionLog* log = nullptr)
    {
        TProductionOptions options;
        options.count = count;
        // A fixed moment makes whole log lines comparable as text.
        options.now = [] { return std::string("2026-12-22T10:00:00Z"); };
        options.counter = counter;
        options.log = log;
        // A serial format goes in only together with a counter that hands out its numbers; without
        // one the chips are written without a serial number.
        if (counter != nullptr)
            options.serial = FFormat;
        return options;
    }

    // Members are initialized in the order of declaration: the scratch folder must come first,
    // then the log path, then the state path derived from it. Reordering them would read members
    // that are not yet built.
    TScratchDir FScratch{"kavro-production-state"};
    std::string FLogPath = FScratch.Path("line.csv");
    std::string FStatePath = SerialStatePath(FLogPath);
    // This file only gives OpenProductionFiles an image path to compare with. The bytes that the
    // lines below program come from FImage, which holds other content.
    std::string FImagePath = FScratch.Write("p.bin", std::string(4, '\x11'));
    // Address 0x100, two bytes, first number 40, stored high byte first: the first chip carries
    // 0x00 at 0x100 and 0x28 at 0x101.
    TSerialFormat FFormat = ParseSerialFormat("0x100:2:40");
    TMemoryStream FImage = StreamOf(Program());
    TRecorder FRecorder;
};

// --- one run per log and state ---------------------------------------------

TEST_F(ProductionState, SecondRunOnTheSameLogIsRefusedAtOnceNamingTheFile)
{
    {
        // The variable must stay alive to the end of the block, because the lock lives as long as
        // the returned object. Discarding the result would let the next two calls succeed.
        const TProductionFiles first = OpenProductionFiles(FLogPath, FFormat, FImagePath);
        // A second open file of the same log, as a second process would
        // have: refused without waiting, naming the state file.
        const std::string message = MessageOf<TProductionFileError>(
            [&] { OpenProductionFiles(FLogPath, FFormat, FImagePath); });
        EXPECT_EQ(message, "Se souborem " + FStatePath + " právě pracuje jiný běh kavro-cli produce");
        // With no serial format the message names the log itself, so the log is held as well as
        // the state file.
        const std::string plain =
            MessageOf<TProductionFileError>([&] { OpenProductionFiles(FLogPath, std::nullopt, FImagePath); });
        EXPECT_EQ(plain, "Se souborem " + FLogPath + " právě pracuje jiný běh kavro-cli produce");
    }
    // The first run ended: its lock went with it.
    const TProductionFiles again = OpenProductionFiles(FLogPath, FFormat, FImagePath);
    // The counter is there because a format was given.
    EXPECT_NE(again.counter, nullptr);
}

TEST_F(ProductionState, LogThatIsTheImageOrAStateFileIsRefused)
{
    // The name ends in .csv like an ordinary log, so only the content can reveal that this is a
    // state file.
    const std::string stateLike = FScratch.Write("old.csv", "kavro-serial 1\nnext 5\n");
    struct TCase {
        std::string log;
        std::string image;
        std::string message;
    };
    // The three ways the files can collide: the log is the image, the log is a state file, and the
    // state path derived from the log is the image. In the last one the log path itself is
    // harmless.
    for (const TCase& c : std::vector<TCase>{
             {FImagePath, FImagePath, "Záznam --log " + FImagePath + " je soubor s programem"},
             {stateLike, FImagePath, "Záznam --log " + stateLike + " je stavový soubor sériových čísel"},
             {FLogPath, FStatePath, "Stavový soubor " + FStatePath + " je soubor s programem"},
         }) {
        // Only the last case needs a file at the state path. Writing it there just before the call
        // keeps it out of the first two cases.
        if (c.image == FStatePath)
            FScratch.Write("line.csv.serial", "program bytes");
        // Read before the call, so that a refusal that came after a write to the image would show
        // as a difference.
        const std::string before = ReadText(c.image);
        EXPECT_EQ(MessageOf<TProductionRefusal>([&] { OpenProductionFiles(c.log, FFormat, c.image); }), c.message);
        EXPECT_EQ(ReadText(c.image), before) << "nothing appended";
    }
}

// --- reading the state -----------------------------------------------------

#ifndef _WIN32
TEST_F(ProductionState, StateThatExistsButCannotBeReadIsRefused)
{
    // make puts the obstacle at the given path; the label also names the file, which gives every
    // case a path of its own.
    struct TCase {
        const char* label;
        std::function<void(const std::string& path)> make;
    };
    // The device and the pipe would hang a careless reader: /dev/zero never reports an end, and
    // opening a pipe for reading normally waits for a writer. The last two cases hold valid
    // opening lines, so only their size or their rights can cause the refusal.
    const std::vector<TCase> cases{
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a device without end", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"too large to be a state",
         [this](const std::string& path) {
             // Write takes a name within the scratch folder, so the folder part is cut off. The 2
             // << 20 newlines add 2,097,152 bytes behind two lines that would be accepted on their
             // own.
             FScratch.Write(std::filesystem::path(path).filename().string(),
                            "kavro-serial 1\nnext 40\n" + std::string(2 << 20, '\n'));
         }},
        {"no right to read",
         [this](const std::string& path) {
             FScratch.Write(std::filesystem::path(path).filename().string(), "kavro-serial 1\nnext 40\n");
             chmod(path.c_str(), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "no right to read" && geteuid() == 0)
            continue; // rights do not bind the superuser
        const std::string path = FScratch.Path(std::string(c.label) + ".serial");
        c.make(path);
        // The constructor itself reads the state, so building a temporary is enough to trigger the
        // refusal, and the message must name the path.
        const std::string message = MessageOf<TProductionFileError>([&] { TSerialCounter(path, FFormat); });
        EXPECT_TRUE(Contains(message, path)) << message;
    }
}
#endif

TEST_F(ProductionState, StateOfAnotherSerialIsRefusedNamingBoth)
{
    {
        // Reserving and confirming one number leaves a state file on disk that records the format
        // with four bytes and start 100000.
        TSerialCounter counter(FStatePath, ParseSerialFormat("0x100:4:100000"));
        counter.Confirm(counter.Reserve());
    }
    const TSerialFormat small = ParseSerialFormat("0x100:1:5");
    EXPECT_EQ(MessageOf<TProductionRefusal>([&] { TSerialCounter(FStatePath, small); }),
              "Sériové číslo 0x0100:1:5:1:be nesouhlasí se stavovým souborem " + FStatePath +
                  ", který patří k --serial 0x0100:4:100000:1:be");
    // A state written before the format was recorded: its numbers must
    // still fit.
    for (const char* text : {"kavro-serial 1\nnext 100001\n", "kavro-serial 1\nnext 6\nfree 300\n"}) {
        // One byte holds at most 255. In the first text the next number, 100001, is too large; in
        // the second 6 would fit but the free number 300 does not, so both kinds of entry have to
        // be checked.
        SCOPED_TRACE(text);
        FScratch.Write("line.csv.serial", text);
        EXPECT_TRUE(Contains(MessageOf<TProductionRefusal>([&] { TSerialCounter(FStatePath, small); }),
                             "se nevejde do 1 B"));
    }
    TMemoryStream image = StreamOf({0x01});
    // 256 is the smallest number that needs a second byte. Cut to one byte it would become 0, the
    // serial of another chip; the image must also stay at its single byte after the refusal.
    EXPECT_THROW(PlaceSerial(image, small, 256), Exception) << "never written cut short";
    EXPECT_EQ(image.Bytes(), (std::vector<std::uint8_t>{0x01}));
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
    // Ranges are inclusive: 0x1E with four bytes covers 0x1E to 0x21, but only 0x1E and 0x1F hold
    // program bytes, so just those two are reported. 0x20 is the first erased address. 0x3F with
    // two bytes runs one past the image's end and is still accepted.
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
    // A 4096 B chip ends at 0x0FFF. Two bytes from 0x0FFE end exactly there and fit; from 0x0FFF
    // the second byte lands on 0x1000 and is refused. A size of 0 means unknown and skips the
    // limit.
    EXPECT_NO_THROW(CheckSerialFits(ParseSerialFormat("0x0FFE:2:1"), "AT89S51", 4096));
    EXPECT_NO_THROW(CheckSerialFits(ParseSerialFormat("0x1FF0:4:1"), "0x1E7706", 0)) << "size not known";
    EXPECT_EQ(MessageOf<TProductionRefusal>([] { CheckSerialFits(ParseSerialFormat("0x0FFF:2:1"), "AT89S51", 4096); }),
              "Sériové číslo (adresy 0x0FFF až 0x1000) leží mimo paměť Flash procesoru AT89S51 o velikosti 4096 B");
}

// --- the state or the log cannot be written during a run -------------------

// The state's temporary file becomes a folder that is not empty once the
// first chip verified: no later state write can succeed (not even for the
// superuser). Another kit may be writing the state just then.
void BlockStateWrites(const std::string& statePath)
{
    const std::filesystem::path blocked = statePath + ".tmp";
    std::error_code ignored;
    // Between the remove and the create another kit may put its temporary file back at this path,
    // and the create then fails. The loop repeats until a folder really stands there; the
    // error_code overloads keep these lost races from throwing.
    while (!std::filesystem::is_directory(blocked, ignored)) {
        std::filesystem::remove(blocked, ignored);
        std::filesystem::create_directory(blocked, ignored);
    }
    // An empty folder could still be removed by a plain remove; one file inside prevents that.
    std::ofstream(blocked / "keep") << "x";
}

TEST_F(ProductionState, StateThatCannotBeWrittenStopsTheLineNamingTheChipAndItsNumber)
{
    TSerialCounter counter(FStatePath, FFormat);
    TProductionLog log(FLogPath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    // The block falls between the verification of chip 40 and the next write of the state, so the
    // number is already in the chip when saving fails. The message must therefore name both the
    // chip and the number.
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
    EXPECT_TRUE(Contains(summary.stopped, FStatePath + ".tmp")) << summary.stopped;
    // Two lines are the header and the one record.
    EXPECT_EQ(LinesOf(ReadText(FLogPath)).size(), 2u) << "the chip is logged";
    EXPECT_FALSE(bench.chip->Rst());
}

// A state that cannot take the first reservation: the line stops before the
// chip is touched.
TEST_F(ProductionState, StateThatCannotTakeAReservationStopsTheLineBeforeTheChip)
{
    // The counter is built while the path is still free, so the failure can only come from the
    // first reservation.
    TSerialCounter counter(FStatePath, FFormat);
    BlockStateWrites(FStatePath);
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    TProductionLine line(FImage, Options(5, &counter), FRecorder);
    const TProductionSummary summary = line.Run({bench.Slot()});
    // rfind with position 0 matches only at the start of the text, so this is a prefix check; the
    // system's own reason may follow.
    EXPECT_EQ(summary.stopped.rfind("Stav sériových čísel nelze uložit: Soubor " + FStatePath + ".tmp", 0), 0u)
        << summary.stopped;
    ASSERT_EQ(FRecorder.done.size(), 1u);
    // The chip was found, so it gets a record, but with no serial: the reservation failed and no
    // number was handed over.
    EXPECT_EQ(FRecorder.done[0].record.result, TChipResult::Interrupted);
    EXPECT_FALSE(FRecorder.done[0].record.serial.has_value());
    // Identification sends instructions too, so the log need not be empty; only erasing and
    // writing are ruled out.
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
    // Declared outside the block, so the numbers survive the first counter and can be compared
    // with those of the next one.
    std::vector<std::uint64_t> verified;
    {
        TSerialCounter counter(FStatePath, FFormat);
        TProductionLog log(FLogPath);
        TBenchKit first("kit1");
        TBenchKit second("kit2");
        FRecorder.Add(first);
        FRecorder.Add(second);
        // Only the first verification of either kit sets up the block. Later ones must not try
        // again, since the folder is already in place.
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
        // The numbers are taken from the flash contents, not just from the records, so a record
        // that disagrees with its chip fails too. Only verified chips count: others may have no
        // serial, and their numbers may be used again.
        for (const auto& done : FRecorder.done) {
            if (done.record.result != TChipResult::Ok)
                continue;
            // The high byte comes first: 0x00 and 0x28 give 0 << 8 | 40 = 40. Widening before the
            // shift keeps the arithmetic in 64 bits.
            const std::uint64_t inFlash = std::uint64_t{done.flash[0x100]} << 8 | done.flash[0x101];
            EXPECT_EQ(inFlash, done.record.serial.value());
            verified.push_back(inFlash);
        }
    }
    ASSERT_FALSE(verified.empty());
    // A set drops duplicates, so it is smaller than the list as soon as one number was given
    // twice.
    EXPECT_EQ(std::set(verified.begin(), verified.end()).size(), verified.size()) << "a number twice";
    // The folder has to go before the new counter, which needs the temporary path for its own
    // writes. remove_all is needed because the folder is not empty.
    std::filesystem::remove_all(FStatePath + ".tmp");
    // A new counter knows only what the file says, as the next run would. Ten reservations in a
    // row also reach numbers given back as free, which might otherwise hide a repeated one.
    TSerialCounter next(FStatePath, FFormat);
    for (int n = 0; n < 10; ++n) {
        const std::uint64_t number = next.Reserve();
        EXPECT_EQ(std::count(verified.begin(), verified.end(), number), 0) << number;
    }
}

#ifndef _WIN32
// The file size limit stands in for a full disk: a write past it fails
// (EFBIG) instead of killing the program.
class TFileSizeLimit {
public:
    // The limit applies to the whole process, to every file it extends, until the object is
    // destroyed. Keep its scope to the run under test.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // The signal has to be ignored before the limit is lowered, because its default action
        // ends the process.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        // The reverse of the constructor: the limit is lifted first, so no write can meet it with
        // the old handler back in place.
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    // A copy would restore the limit a second time, perhaps while another object still relies on
    // it.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST_F(ProductionState, RecordThatCannotBeLoggedIsShownAndStopsTheLine)
{
    TSerialCounter counter(FStatePath, FFormat);
    TProductionLog log(FLogPath);
    // Opening the log has already written the header, so its size is the base for the limit.
    const auto header = static_cast<rlim_t>(std::filesystem::file_size(FLogPath));
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
    // Declared outside the inner block, so the checks run once the limit is lifted.
    TProductionSummary summary;
    {
        // Room for the header and one record, not for two.
        const TFileSizeLimit full(header + 150);
        TProductionLine line(FImage, Options(5, &counter, &log), FRecorder);
        summary = line.Run({bench.Slot()});
    }
    EXPECT_EQ(summary.ok, 2) << "the second chip verified and counts";
    ASSERT_EQ(FRecorder.done.size(), 2u) << "its result was shown; then the line stopped";
    EXPECT_EQ(summary.stopped, "Soubor " + FLogPath + " nelze zapsat");
    ASSERT_EQ(FRecorder.notLogged.size(), 1u);
    EXPECT_EQ(CsvLine(FRecorder.notLogged[0]), CsvLine(FRecorder.done[1].record));
    // The first chip took 40 and its record fitted; 41 belongs to the second.
    EXPECT_EQ(FRecorder.notLogged[0].serial, 41u);
    const auto lines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(lines.size(), 2u) << "no half record is left in the log";
    EXPECT_TRUE(Contains(lines[1], ",40,ok,"));
    // The number went into a verified chip: used, though not logged.
    EXPECT_EQ(ReadText(FStatePath), "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 42\n");
}
#endif

// --- numbers skipped by a crash --------------------------------------------

TEST_F(ProductionState, NumbersACrashSkippedAreLoggedOnceAsSkipped)
{
    // Numbers 40 and 42 were reserved and never settled, while 41 is not listed and so must not be
    // logged. The next new number is 43.
    FScratch.Write("line.csv.serial", "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 43\nreserved 40\nreserved 42\n");
    // The second round opens the same log and state again. It shows that the first one removed the
    // reservations from the state: it adds only its own chip, number 44.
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
    // Header, two skipped numbers and one chip from each of the two runs: 1 + 2 + 2 = 5.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "2026-12-22T10:00:00Z,,,,40,přeskočeno,0");
    EXPECT_EQ(lines[2], "2026-12-22T10:00:00Z,,,,42,přeskočeno,0");
    EXPECT_TRUE(Contains(lines[3], ",43,ok,"));
    EXPECT_TRUE(Contains(lines[4], ",44,ok,")) << "nothing skipped twice";
}

// --- threads ---------------------------------------------------------------

TEST_F(ProductionState, KitWhoseThreadCannotStartStopsTheOthersAndTheRunEnds)
{
    TBenchKit first("kit1");
    TBenchKit second("kit2");
    FRecorder.Add(first);
    FRecorder.Add(second);
    // With no count the first kit would go on without end, so Run can return only if it stops that
    // kit itself.
    TProductionOptions options = Options(std::nullopt);
    int started = 0;
    // The first call starts a real thread; the second throws the same type that the std::thread
    // constructor throws when the system has no thread to give.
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
    // The fields take no lock of their own. The tests here run a single kit and read them after
    // Run has returned.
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
    // The adapter profile sits between the port and the simulated kit, so the break operation
    // fails at the port and the chip never sees a clock pulse from it.
    auto lines = sim::BehindAdapter(std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock),
                                    sim::FindAdapterProfile("nobreak"), clock);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    TPlainObserver observer;
    TProductionLine line(FImage, Options(std::nullopt), observer);
    // No count is set, so the run ends only because its one kit has failed.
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
    // Holds the flag by reference, so the flag must outlive these lines; the test declares it
    // before the kit that owns them.
    TCountingLines(std::unique_ptr<ISerialLines> inner, TInterruptFlag& flag, int rises)
        : FInner(std::move(inner)), FFlag(flag), FLeft(rises) {}
    void SetDTR(bool on) override { FInner->SetDTR(on); }
    void SetRTS(bool on) override
    {
        // Only switching RTS off counts. The comparison is with exactly 0, so the flag is raised
        // once and later calls just take the counter below zero. The change is still passed on
        // afterwards.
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
    // The last bytes of the three rows, 0x1E, 0x77 and 0x06, make up the signature 0x1E7706 quoted
    // in the notice.
    static constexpr sim::TSignatureCell kOdd[] = {
        {0x1F, 0x00, 0x80, 0x00, 0x1E}, {0x1F, 0x01, 0x80, 0x00, 0x77}, {0x1F, 0x02, 0x80, 0x00, 0x06}};
    // A copy, so the shared entry for the chip stays as it is for other tests.
    sim::TChipModel model = *sim::FindChipModel("AT89S52");
    model.Signature = kOdd;
    TVirtualClock clock;
    TInterruptFlag flag;
    // Some 20 identifications, half a second apart.
    auto lines = std::make_unique<TCountingLines>(std::make_unique<sim::TSimKit>(model, clock), flag, 60);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "kit1"), 1, clock);
    // The kit watches the same flag that the counting lines raise; without this link the loop
    // would never end.
    kit.SetInterruptFlag(&flag);
    TPlainObserver observer;
    TProductionLine line(FImage, Options(std::nullopt), observer);
    // Being interrupted while it waits for a chip does not count as a failed run.
    EXPECT_TRUE(line.Run({{"kit1", &kit}}).AllOk());
    // The clock is virtual: 20 identifications half a second apart come to about 10,000 ms without
    // real waiting, well above the bound.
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
    // 20000 µs is 20 ms for each byte, set on a copy of the model.
    model.WriteCycleUs = 20000;
    TBenchKit bench("kit1", model);
    FRecorder.Add(bench);
    TProductionLine line(FImage, Options(1), FRecorder);
    EXPECT_EQ(line.Run({bench.Slot()}).failed, 1);
    ASSERT_EQ(FRecorder.done.size(), 1u);
    const TChipRecord& record = FRecorder.done[0].record;
    EXPECT_EQ(record.result, TChipResult::WriteError);
    // The prefix leaves the last digits of the address open, so any difference from 0x0000 to
    // 0x00FF matches.
    EXPECT_EQ(record.detail.rfind("obsah se liší na adrese 0x00", 0), 0u) << record.detail;
}

// --- the log's time --------------------------------------------------------

TEST(ProductionLog, IsoTimeOfMomentsAcrossDaysYearsAndLeapDays)
{
    using namespace std::chrono;
    struct TCase {
        sys_seconds moment;
        const char* text;
    };
    // The cases cover the epoch itself, the last second of a leap day, the day after one in 2000,
    // a year's end and a moment before the epoch, where the count of seconds is negative.
    for (const TCase& c : {
             TCase{sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
             TCase{sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
             TCase{sys_days{2000y / March / 1} + 12h, "2000-03-01T12:00:00Z"},
             TCase{sys_days{2026y / December / 31} + 23h + 59min + 59s, "2026-12-31T23:59:59Z"},
             TCase{sys_days{1969y / December / 31} + 1s, "1969-12-31T00:00:01Z"},
         }) {
        EXPECT_EQ(IsoTime(c.moment), c.text);
        // The last case shows why rounding must go down and not towards zero: it is -86399 s, and
        // with 999 ms added -86398.001 s. Cutting off the fraction would give -86398 and the text
        // 00:00:02 in place of 00:00:01.
        EXPECT_EQ(IsoTime(c.moment + milliseconds(999)), c.text) << "rounded down";
    }
}

} // namespace
} // namespace kavro
