// The production log: its records and times, one run per log, a log that
// is some other file, and a record that cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "production/production.h"
#include "util/sha256.h"
#include "tests/support/production_bench.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using namespace testing_support;

class ProductionState : public TProductionFixture {};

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
    EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ProductionLog, CsvFieldsAndIsoTime)
{
    TChipRecord record;
    record.time = "2026-12-22T10:00:00Z";
    record.port = "sim:AT89S52,swap=6";
    record.chip = "AT89S52";
    record.sha256 = std::string(64, 'a');
    record.serial = 77;
    record.result = TChipResult::WriteError;
    record.durationMs = 1234;
    EXPECT_EQ(CsvLine(record), "2026-12-22T10:00:00Z,\"sim:AT89S52,swap=6\",AT89S52," + std::string(64, 'a') +
                                   ",77,chyba zápisu,1234\n");
    record.serial.reset();
    record.result = TChipResult::Interrupted;
    record.port = "a\"b";
    EXPECT_EQ(CsvLine(record), "2026-12-22T10:00:00Z,\"a\"\"b\",AT89S52," + std::string(64, 'a') + ",,přerušeno,1234\n");
    EXPECT_TRUE(std::regex_match(IsoTimeNow(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// --- the log's time --------------------------------------------------------

TEST(ProductionLog, IsoTimeOfMomentsAcrossDaysYearsAndLeapDays)
{
    using namespace std::chrono;
    struct TCase {
        sys_seconds moment;
        const char* text;
    };
    for (const TCase& c : {
             TCase{sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
             TCase{sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
             TCase{sys_days{2000y / March / 1} + 12h, "2000-03-01T12:00:00Z"},
             TCase{sys_days{2026y / December / 31} + 23h + 59min + 59s, "2026-12-31T23:59:59Z"},
             TCase{sys_days{1969y / December / 31} + 1s, "1969-12-31T00:00:01Z"},
         }) {
        EXPECT_EQ(IsoTime(c.moment), c.text);
        EXPECT_EQ(IsoTime(c.moment + milliseconds(999)), c.text) << "rounded down";
    }
}

// --- one run per log and state ---------------------------------------------

TEST_F(ProductionState, SecondRunOnTheSameLogIsRefusedAtOnceNamingTheFile)
{
    {
        const TProductionFiles first = OpenProductionFiles(FLogPath, FFormat, FImagePath);
        // A second open file of the same log, as a second process would
        // have: refused without waiting, naming the state file.
        const std::string message = MessageOf<TProductionFileError>(
            [&] { OpenProductionFiles(FLogPath, FFormat, FImagePath); });
        EXPECT_EQ(message, "Se souborem " + FStatePath + " právě pracuje jiný běh kavro-cli produce");
        const std::string plain =
            MessageOf<TProductionFileError>([&] { OpenProductionFiles(FLogPath, std::nullopt, FImagePath); });
        EXPECT_EQ(plain, "Se souborem " + FLogPath + " právě pracuje jiný běh kavro-cli produce");
    }
    // The first run ended: its lock went with it.
    const TProductionFiles again = OpenProductionFiles(FLogPath, FFormat, FImagePath);
    EXPECT_NE(again.counter, nullptr);
}

TEST_F(ProductionState, LogThatIsTheImageOrAStateFileIsRefused)
{
    const std::string stateLike = FScratch.Write("old.csv", "kavro-serial 1\nnext 5\n");
    struct TCase {
        std::string log;
        std::string image;
        std::string message;
    };
    for (const TCase& c : std::vector<TCase>{
             {FImagePath, FImagePath, "Záznam --log " + FImagePath + " je soubor s programem"},
             {stateLike, FImagePath, "Záznam --log " + stateLike + " je stavový soubor sériových čísel"},
             {FLogPath, FStatePath, "Stavový soubor " + FStatePath + " je soubor s programem"},
         }) {
        if (c.image == FStatePath)
            FScratch.Write("line.csv.serial", "program bytes");
        const std::string before = ReadText(c.image);
        EXPECT_EQ(MessageOf<TProductionRefusal>([&] { OpenProductionFiles(c.log, FFormat, c.image); }), c.message);
        EXPECT_EQ(ReadText(c.image), before) << "nothing appended";
    }
}

#ifndef _WIN32

// The file size limit stands in for a full disk: a write past it fails
// (EFBIG) instead of killing the program.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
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
    const auto header = static_cast<rlim_t>(std::filesystem::file_size(FLogPath));
    TBenchKit bench("kit1");
    FRecorder.Add(bench);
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
    EXPECT_EQ(FRecorder.notLogged[0].serial, 41u);
    const auto lines = LinesOf(ReadText(FLogPath));
    ASSERT_EQ(lines.size(), 2u) << "no half record is left in the log";
    EXPECT_TRUE(Contains(lines[1], ",40,ok,"));
    // The number went into a verified chip: used, though not logged.
    EXPECT_EQ(ReadText(FStatePath), "kavro-serial 1\nformat 0x0100:2:40:1:be\nnext 42\n");
}
#endif

} // namespace
} // namespace kavro
