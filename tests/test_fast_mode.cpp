// Fast mode against the simulated kit: data polling after each written byte
// and page read-back, on the chips that have them, with the same results as
// the default mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "link/timing.h"
#include "tests/support/scratch_dir.h"
#include "settings/settings_store.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using testing_support::TScratchDir;

// The shared rig with the chip's log off: the long images would only fill
// it (a test that reads the log sets a limit of its own).
struct TQuietRig : testing_support::TSimFixture {
    TQuietRig(const char* chipName, bool fast) : TSimFixture(chipName, 1, fast) { chip->SetLogLimit(0); }
};

// What a write and read-back did.
struct TRun {
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> readBack;
    std::vector<std::int32_t> writeIndices;
    std::vector<std::int32_t> readIndices;
    std::int64_t writeNs = 0;
};

TMemoryStream StreamOf(const std::vector<std::uint8_t>& bytes)
{
    TMemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    return stream;
}

TRun WriteAndReadBack(TQuietRig& f, const std::vector<std::uint8_t>& bytes, bool erase = true)
{
    TRun run;
    TMemoryStream image = StreamOf(bytes);
    f.kit->ProgrammingEnable();
    if (erase)
        f.kit->ChipErase();
    const std::int64_t start = f.clock.NanosecondsNow();
    f.kit->WriteImage(image, [&](std::int32_t i) { run.writeIndices.push_back(i); });
    run.writeNs = f.clock.NanosecondsNow() - start;
    f.kit->SetResetLine(true);
    f.kit->ProgrammingEnable();
    TMemoryStream back;
    back.SetSize(image.Size());
    f.kit->ReadBack(back, image, static_cast<std::int32_t>(image.Size()),
                    [&](std::int32_t i) { run.readIndices.push_back(i); });
    f.kit->SetResetLine(true);
    EXPECT_EQ(image.Position(), 0);
    EXPECT_EQ(back.Position(), 0);
    run.readBack = back.Bytes();
    run.flash.assign(f.chip->Flash().begin(), f.chip->Flash().end());
    return run;
}

// Every byte value, both MSBs, about one byte in ten 0xFF, one page wholly
// 0xFF, and a length that ends inside a page.
std::vector<std::uint8_t> VariedImage(std::size_t size)
{
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes)
        b = random() % 10 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
    std::fill(bytes.begin() + 0x300, bytes.begin() + 0x400, 0xFF);
    for (int v = 0; v < 256; ++v)
        bytes[0x500 + static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    return bytes;
}

TEST(FastMode, WritesAndVerifiesLikeTheDefaultModeWithinTheBusyRules)
{
    for (const char* name : {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52"}) {
        SCOPED_TRACE(name);
        TQuietRig plain(name, false);
        TQuietRig fast(name, true);
        ASSERT_FALSE(plain.kit->Fast());
        ASSERT_TRUE(fast.kit->Fast());
        const auto bytes = VariedImage(static_cast<std::size_t>(fast.kit->FlashSize()) - 100);

        const TRun expected = WriteAndReadBack(plain, bytes);
        fast.chip->SetLogLimit(64);
        const TRun run = WriteAndReadBack(fast, bytes);

        EXPECT_EQ(run.flash, expected.flash);
        EXPECT_EQ(run.readBack, bytes);
        EXPECT_EQ(run.readBack, expected.readBack);
        EXPECT_EQ(run.writeIndices, expected.writeIndices);
        EXPECT_EQ(run.readIndices, expected.readIndices);
        EXPECT_EQ(fast.chip->Count(sim::TOutcome::Busy), 0u);
        EXPECT_EQ(fast.chip->Ignored(), 0u);
        EXPECT_EQ(fast.chip->ShortPulses(), 0u);
        EXPECT_EQ(fast.chip->Count(sim::TOutcome::Polled), 0u) << "no poll before the shortest write cycle is over";
        EXPECT_LT(run.writeNs * 4, expected.writeNs) << "polling ends each byte well before 5 ms";

        // The read-back is page reads only, one per page with a byte to check.
        const auto log = fast.chip->Log();
        const auto pages = static_cast<std::size_t>((bytes.size() + 255) / 256) - 1; // page 3 is all 0xFF
        ASSERT_GE(log.size(), pages);
        for (std::size_t k = log.size() - pages; k < log.size(); ++k) {
            EXPECT_EQ(log[k].Kind, sim::TInstruction::ReadPage);
            EXPECT_EQ(log[k].Outcome, sim::TOutcome::Done);
        }
        EXPECT_NE(log[log.size() - pages - 1].Kind, sim::TInstruction::ReadPage);
    }
}

// Lines that pass every operation on and fold it into a hash (FNV-1a of
// one token per operation: which line, which level, and CTS as read), and
// count the DTR changes that set the level it already had.
class TTracedLines final : public ISerialLines {
public:
    explicit TTracedLines(std::unique_ptr<ISerialLines> inner) : FInner(std::move(inner)) {}
    void SetDTR(bool on) override
    {
        FRepeatedDtr += FDtr == on ? 1 : 0;
        FDtr = on;
        Add(on ? 'D' : 'd');
        FInner->SetDTR(on);
    }
    void SetRTS(bool on) override
    {
        Add(on ? 'R' : 'r');
        FInner->SetRTS(on);
    }
    void SetBreak(bool on) override
    {
        Add(on ? 'B' : 'b');
        FInner->SetBreak(on);
    }
    std::uint32_t GetModemStatus() override
    {
        const std::uint32_t status = FInner->GetModemStatus();
        Add((status & kModemStatusCtsOn) != 0 ? 'C' : 'c');
        ++FReads;
        return status;
    }

    std::uint64_t FHash = 14695981039346656037u;
    std::uint64_t FOperations = 0;
    std::uint64_t FReads = 0;
    std::uint64_t FRepeatedDtr = 0;

private:
    void Add(char token)
    {
        FHash = (FHash ^ static_cast<unsigned char>(token)) * 1099511628211u;
        ++FOperations;
    }

    std::unique_ptr<ISerialLines> FInner;
    std::optional<bool> FDtr;
};

TEST(FastMode, DefaultModeKeepsItsLineTrace)
{
    // Start-up, a whole run with verification, a read and a reset, as the
    // window does them; the figures are those of the default mode before
    // fast mode changed anything.
    struct TCase {
        const char* chip;
        bool fastRequested; // asked for, but not in effect on these
        std::uint64_t hash;
        std::uint64_t operations;
    };
    const TCase cases[] = {
        {"AT89S52", false, 1665325538489541525u, 352535},
        {"AT89S8253", false, 16579339963721931333u, 353051},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.chip);
        TVirtualClock clock;
        auto traced = std::make_unique<TTracedLines>(
            std::make_unique<sim::TSimKit>(*sim::FindChipModel(c.chip), clock));
        TTracedLines& trace = *traced;
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(traced), "test"), 1, clock, c.fastRequested);
        ASSERT_FALSE(kit.Fast());
        TProgrammingSession session(kit);
        TSilentObserver observer;
        TMemoryStream image = StreamOf(VariedImage(0x640));
        EXPECT_EQ(session.Run(image, true, observer).outcome, TRunOutcome::Ok);
        TMemoryStream flash;
        session.Read(flash, 300, observer);
        session.Reset(observer);
        EXPECT_EQ(trace.FHash, c.hash);
        EXPECT_EQ(trace.FOperations, c.operations);
    }
}

TEST(FastMode, SpendsFewLineOperationsPerByte)
{
    // 8 KiB of random bytes written and verified after start-up, behind an
    // adapter whose line operations cost 250 us: no DTR change that keeps
    // the level, no CTS read for the writes (a poll would outlast the 5 ms
    // wait there), at most 110 line operations per byte (the default mode
    // needs about 450).
    TVirtualClock clock;
    auto traced = std::make_unique<TTracedLines>(sim::BehindAdapter(
        std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock), sim::FindAdapterProfile("ftdi"), clock));
    TTracedLines& trace = *traced;
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(traced), "test"), 1, clock, true);
    ASSERT_TRUE(kit.Fast());
    std::mt19937 random(11);
    std::vector<std::uint8_t> bytes(8192);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 255); // never 0xFF: every byte is written
    TMemoryStream image = StreamOf(bytes);
    const std::uint64_t before = trace.FOperations;
    const std::uint64_t readsBefore = trace.FReads;
    trace.FRepeatedDtr = 0;
    kit.ProgrammingEnable();
    kit.ChipErase();
    kit.WriteImage(image, {});
    const std::uint64_t writeReads = trace.FReads - readsBefore;
    kit.SetResetLine(true);
    kit.ProgrammingEnable();
    TMemoryStream back;
    back.SetSize(image.Size());
    kit.ReadBack(back, image, static_cast<std::int32_t>(image.Size()), {});
    EXPECT_EQ(back.Bytes(), bytes);
    EXPECT_EQ(trace.FRepeatedDtr, 0u);
    EXPECT_LE(writeReads, 8u * 4u) << "only the programming enable's answer is read while writing";
    const double perByte = static_cast<double>(trace.FOperations - before) / static_cast<double>(bytes.size());
    EXPECT_LE(perByte, 110.0);
}

TEST(FastMode, FirstPollAnswersOnceTheWriteCycleIsOver)
{
    // The chip fixes a poll's answer when its fourth byte begins. Where a
    // poll costs less than the longest write cycle (Prodleva 1 and 2) one
    // poll a byte suffices and none finds the chip busy; from Prodleva 10 on
    // a poll would outlast the cycle, so the longest cycle is waited instead
    // and no poll is sent: the next write still finds the chip ready.
    struct TCase {
        std::uint32_t delay;
        bool polls;
    };
    for (const TCase c : {TCase{1, true}, TCase{2, true}, TCase{10, false}, TCase{30, false}}) {
        SCOPED_TRACE(c.delay);
        TVirtualClock clock;
        auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
        sim::TSimKit& chip = *lines;
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "test"), c.delay, clock, true);
        ASSERT_TRUE(kit.Fast());
        const std::vector<std::uint8_t> bytes{0x00, 0x80, 0x7F, 0xC3, 0x12, 0xFE};
        TMemoryStream image = StreamOf(bytes);
        kit.ProgrammingEnable();
        kit.ChipErase();
        chip.ClearLog();
        kit.WriteImage(image, {});
        EXPECT_EQ(chip.Count(sim::TOutcome::Busy), 0u);
        const auto log = chip.Log();
        const std::size_t step = c.polls ? 2 : 1;
        ASSERT_EQ(log.size(), step * bytes.size());
        for (std::size_t k = 0; k < log.size(); k += step) {
            EXPECT_EQ(log[k].Kind, sim::TInstruction::WriteByte);
            EXPECT_EQ(log[k].Outcome, sim::TOutcome::Done);
            if (c.polls) {
                EXPECT_EQ(log[k + 1].Kind, sim::TInstruction::ReadByte);
                EXPECT_EQ(log[k + 1].Outcome, sim::TOutcome::Done) << "the first poll sees the cycle over";
            }
        }
        EXPECT_EQ(std::vector<std::uint8_t>(chip.Flash().begin(), chip.Flash().begin() + 6), bytes);
    }
}

TEST(FastMode, ReadBackStillFindsBytesTheChipCouldNotTake)
{
    // Flash already cleared to 0x00 and not erased: AND-writing cannot raise
    // a bit, so every byte but 0x00 and 0xFF must fail verification.
    TQuietRig f("AT89S52", true);
    auto flash = f.chip->Flash();
    std::fill(flash.begin(), flash.end(), 0x00);
    const std::vector<std::uint8_t> bytes{0x00, 0x12, 0xFF, 0x80, 0x7F, 0xFF, 0xC3};
    const TRun run = WriteAndReadBack(f, bytes, false);
    EXPECT_EQ(run.readBack, (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00}));
    EXPECT_NE(run.readBack, bytes);
    EXPECT_EQ(run.readIndices, (std::vector<std::int32_t>{0, 1, 3, 4, 6}));
    // A poll that never sees the written MSB gives up after the default wait.
    EXPECT_LE(run.writeNs, static_cast<std::int64_t>(run.writeIndices.size()) * 6'000'000);
}

TEST(FastMode, ReadsAPageWithFewBytesToCheckByteByByte)
{
    // Page 0: 65 bytes to check from 0x40 on (their byte reads would clock
    // 260 bytes: the page read wins, and reads only from 0x40); page 1: 3
    // bytes; page 2: none. A page read clocks 258 bytes, which at a long
    // delay is seconds against a few byte reads.
    TQuietRig f("AT89S52", true);
    std::vector<std::uint8_t> bytes(0x300, 0xFF);
    for (std::size_t k = 0; k < 65; ++k)
        bytes[0x40 + k] = static_cast<std::uint8_t>(k);
    bytes[0x100] = 0x80;
    bytes[0x17F] = 0x00;
    bytes[0x1FF] = 0x7F;
    f.chip->SetLogLimit(4096);
    const TRun run = WriteAndReadBack(f, bytes);
    EXPECT_EQ(run.readBack, bytes);
    EXPECT_EQ(run.readIndices.size(), 68u);
    const auto log = f.chip->Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4].Kind, sim::TInstruction::ReadPage);
    EXPECT_EQ(log[log.size() - 4].Bytes[1], 0x00);
    for (std::size_t k = log.size() - 3; k < log.size(); ++k) {
        EXPECT_EQ(log[k].Kind, sim::TInstruction::ReadByte);
        EXPECT_EQ(log[k].Bytes[1], 0x01);
    }
    EXPECT_EQ(log.back().Bytes[2], 0xFF);
}

// Behind a cached modem status every bit read waits out the read wait, so a
// page read reads only the bytes to check: a page whose every other byte is
// 0xFF in the image costs about half the reading of a full one, and reads
// the same bytes right.
TEST(FastMode, BehindACachedStatusAPageReadReadsOnlyTheBytesToCheck)
{
    TVirtualClock clock(10'000'000, 10);
    auto chip = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
    chip->SetLogLimit(0);
    sim::TSimKit& simulated = *chip;
    auto lines = std::make_unique<sim::TAdapterLines>(std::move(chip), *sim::FindAdapterProfile("ch341"), clock);
    const auto kit =
        std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(lines), "ch341"), 6, clock, true, 964);
    ASSERT_TRUE(kit->Fast()) << kit->ProcessorName();
    std::vector<std::uint8_t> full(256);
    for (std::size_t k = 0; k < full.size(); ++k)
        full[k] = static_cast<std::uint8_t>(k * 7 + 3 == 0xFF ? 0x12 : k * 7 + 3);
    std::vector<std::uint8_t> halves = full;
    for (std::size_t k = 1; k < halves.size(); k += 2)
        halves[k] = 0xFF;
    kit->ProgrammingEnable();
    kit->ChipErase();
    TMemoryStream image = StreamOf(full);
    kit->WriteImage(image, {});
    const auto readBack = [&](const std::vector<std::uint8_t>& source, std::int64_t& counts) {
        TMemoryStream from = StreamOf(source);
        TMemoryStream into;
        const std::int64_t start = clock.Peek();
        kit->ReadBack(into, from, static_cast<std::int32_t>(source.size()), {});
        counts = clock.Peek() - start;
        return into.Bytes();
    };
    std::int64_t fullCounts = 0;
    std::int64_t halfCounts = 0;
    EXPECT_EQ(readBack(full, fullCounts), full);
    EXPECT_EQ(readBack(halves, halfCounts), halves);
    EXPECT_LT(halfCounts * 10, fullCounts * 7) << "the bytes not to check waited too";
    EXPECT_EQ(simulated.TimingViolations(), 0u);
    kit->SetResetLine(true);
}

TEST(FastMode, OtherChipsKeepTheDefaultMode)
{
    struct TCase {
        const char* device;
        const char* name;
    };
    const TCase cases[] = {
        {"sim:none", "0xFFFFFF"},
        {"sim:none0", "0x000000"},
    };
    const std::vector<std::uint8_t> bytes{0x01, 0xFF, 0x80, 0x00};
    for (const TCase& c : cases) {
        TMemorySettings settings;
        TVirtualClock clock;
        TKitOptions options;
        options.device = c.device;
        options.delay = 1;
        options.fast = true;
        const auto kit_owner = OpenKit(settings, clock, options);
        TLORMAKITInterface& kit = *kit_owner;
        EXPECT_EQ(kit.ProcessorName(), c.name);
        EXPECT_FALSE(kit.Fast()) << c.device;

        TMemoryStream image = StreamOf(bytes);
        kit.ProgrammingEnable();
        const auto slept = clock.SleptMs();
        kit.WriteImage(image, {});
        EXPECT_EQ(clock.SleptMs() - slept, 3u * 5u) << c.device << ": the fixed wait after each byte";
    }
    EXPECT_FALSE(FastModeFor("AT89C51"));
    EXPECT_FALSE(FastModeFor(""));
}

TEST(FastMode, TurnedOnByTheRychleSettingOrTheOption)
{
    struct TCase {
        const char* rychle; // nullptr: missing
        std::optional<bool> option;
        bool fast;
    };
    const TCase cases[] = {
        {nullptr, {}, false}, {"0", {}, false},   {"1", {}, true},       {" 1", {}, true},
        {"2", {}, true},      {"$1", {}, true},   {"", {}, false},       {"ano", {}, false},
        {"1 ", {}, false},    {"1", false, false}, {nullptr, true, true}, {"0", true, true},
    };
    for (const TCase& c : cases) {
        TMemorySettings settings;
        settings.WriteString("PORTS", "COM1", "sim:AT89S52");
        settings.WriteString("SETUP", "Prodleva", "1");
        if (c.rychle)
            settings.WriteString("SETUP", "Rychle", c.rychle);
        TKitOptions options;
        options.fast = c.option;
        TVirtualClock clock;
        const auto kit_owner = OpenKit(settings, clock, options);
        TLORMAKITInterface& kit = *kit_owner;
        EXPECT_EQ(kit.Fast(), c.fast) << (c.rychle ? c.rychle : "(missing)") << " option "
                                      << (c.option ? (*c.option ? "on" : "off") : "-");
        EXPECT_EQ(settings.ReadString("SETUP", "Rychle"), c.rychle && *c.rychle ? std::optional<std::string>(c.rychle)
                                                                                : std::nullopt)
            << "never written";
    }
}

class FastCli : public ::testing::Test {
protected:
    int Run(const std::vector<std::string>& args)
    {
        FOut.str("");
        FErr.str("");
        FClock = std::make_unique<TVirtualClock>();
        TCliEnvironment env{FSettings, *FClock, FOut, FErr, false};
        return RunCli(args, env);
    }

    TScratchDir FScratch{"kavro-fast"};
    TMemorySettings FSettings;
    std::unique_ptr<TVirtualClock> FClock;
    std::ostringstream FOut;
    std::ostringstream FErr;
};

TEST_F(FastCli, WritesTheSameFlashFasterWithTheSameMessages)
{
    const auto bytes = VariedImage(3000);
    FScratch.Write("image.bin", bytes);
    struct TCase {
        std::vector<std::string> options;
        const char* rychle; // "SETUP" "Rychle", or nullptr
        const char* flash;
    };
    const TCase cases[] = {
        {{}, nullptr, "plain.bin"},
        {{"--fast"}, nullptr, "option.bin"},
        {{}, "1", "setting.bin"},
    };
    std::vector<std::uint64_t> slept;
    for (const TCase& c : cases) {
        if (c.rychle)
            FSettings.WriteString("SETUP", "Rychle", c.rychle);
        std::vector<std::string> args = c.options;
        for (const std::string& arg : {std::string("--device"), "sim:AT89S51,flash=" + FScratch.Path(c.flash),
                                       std::string("--delay"), std::string("1"), std::string("write"),
                                       FScratch.Path("image.bin")})
            args.push_back(arg);
        EXPECT_EQ(Run(args), kExitOk) << c.flash << ": " << FErr.str();
        EXPECT_EQ(FOut.str(), "Probíhá zápis\nProbíhá verifikace\nZápis O.K.\n") << c.flash;
        slept.push_back(FClock->SleptMs());
    }
    EXPECT_EQ(FScratch.Read("option.bin"), FScratch.Read("plain.bin"));
    EXPECT_EQ(FScratch.Read("setting.bin"), FScratch.Read("plain.bin"));
    const auto flash = FScratch.Read("plain.bin");
    ASSERT_EQ(flash.size(), 4096u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
    EXPECT_GT(slept[0], slept[1] + 2000) << "no fixed 5 ms per byte";
    EXPECT_EQ(slept[1], slept[2]);

    // No chip answers: refused before anything is sent.
    EXPECT_EQ(Run({"--fast", "--device", "sim:none", "--delay", "1", "write", FScratch.Path("image.bin")}), kExitWriteError);
    EXPECT_EQ(FOut.str(), "");
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_NE(FOut.str().find("--fast"), std::string::npos);
}

} // namespace
} // namespace kavro
