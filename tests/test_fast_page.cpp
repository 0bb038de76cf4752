// Fast mode at the chip's own limit, against the simulated kit behind the
// adapter models: page writes paced a write cycle apart, two phases a bit,
// the read wait, and the same image programmed as in the default mode with
// no timing rule of the chip broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "session/session_observer.h"
#include "settings/settings_store.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

// A kit interface on a simulated chip behind an adapter model.
struct TRig {
    TRig(const char* chipName, const char* profile, std::int64_t oscHz, std::uint32_t delay, bool fast,
         std::uint32_t readDelay = 0)
    {
        auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel(chipName), clock, oscHz);
        chip = lines.get();
        chip->SetLogLimit(0);
        kit = std::make_unique<TLORMAKITInterface>(
            std::make_unique<TSPort>(sim::BehindAdapter(std::move(lines), sim::FindAdapterProfile(profile), clock),
                                     "test"),
            delay, clock, fast, readDelay);
    }

    TVirtualClock clock;
    sim::TSimKit* chip = nullptr;
    std::unique_ptr<TLORMAKITInterface> kit;
};

TMemoryStream StreamOf(const std::vector<std::uint8_t>& bytes)
{
    TMemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    return stream;
}

// Two full pages, a page with nothing to write, a sparse page (a few bytes:
// byte writes) and a page that ends short; about one byte in ten 0xFF.
std::vector<std::uint8_t> MixedImage()
{
    std::mt19937 random(17);
    std::vector<std::uint8_t> bytes(0x4A0);
    for (std::uint8_t& b : bytes)
        b = random() % 10 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
    std::fill(bytes.begin() + 0x200, bytes.begin() + 0x400, 0xFF);
    bytes[0x300] = 0x12;
    bytes[0x37F] = 0x80;
    bytes[0x3FF] = 0x00;
    return bytes;
}

// The flash the image leaves on an erased chip.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& image, std::size_t flashSize)
{
    std::vector<std::uint8_t> flash(flashSize, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    return flash;
}

TEST(FastPage, EveryChipModeAndAdapterProgramsTheImageWithinTheChipsRules)
{
    struct TProfile {
        const char* name;
        std::uint32_t delay;
        std::uint32_t readDelay;
        bool timed; // the chip sees each line change when it is made
    };
    // The cached-CTS adapter works at a short bit phase once reads wait for
    // its 1 ms refresh; the late adapter needs the data line to settle. The
    // late model hands a queued change to the lines together with the next
    // operation, so there the data line reaches the chip at the clock edge
    // by construction: its timing rules say nothing of ours.
    const TProfile profiles[] = {
        {"ideal", 2, 0, true}, {"ftdi", 1, 0, true}, {"ch341", 1, 1100, true}, {"late", 300, 0, false}};
    const std::vector<std::uint8_t> image = MixedImage();
    for (const char* chipName : {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"}) {
        for (const bool fast : {false, true}) {
            for (const TProfile& p : profiles) {
                SCOPED_TRACE(std::string(chipName) + (fast ? " fast " : " default ") + p.name);
                TRig rig(chipName, p.name, sim::kDefaultOscillatorHz, p.delay, fast, p.readDelay);
                ASSERT_EQ(rig.kit->ProcessorName(), chipName);
                const bool pages = fast && rig.kit->Fast();
                EXPECT_EQ(pages, fast);
                TProgrammingSession session(*rig.kit);
                TSilentObserver observer;
                TMemoryStream stream = StreamOf(image);
                EXPECT_EQ(session.Run(stream, true, observer).outcome, TRunOutcome::Ok);
                const std::vector<std::uint8_t> flash(rig.chip->Flash().begin(), rig.chip->Flash().end());
                EXPECT_EQ(flash, Expected(image, flash.size()));
                if (p.timed) {
                    EXPECT_EQ(rig.chip->TimingViolations(), 0u);
                }
                EXPECT_EQ(rig.chip->LostPageBytes(), 0u);
                EXPECT_EQ(rig.chip->Ignored(), 0u) << "nothing sent while the chip was busy";
                // The two full pages go whole (the short last one too where
                // line operations cost more than the write cycles); the
                // sparse page byte by byte.
                if (pages) {
                    EXPECT_GE(rig.chip->Count(sim::TInstruction::WritePage), 2u);
                }
                else
                    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WritePage), 0u);
                EXPECT_GE(rig.chip->Count(sim::TInstruction::WriteByte), 3u);
            }
        }
    }
}

TEST(FastPage, EveryCrystalFromThreeMegahertzUp)
{
    // The bit phase at each crystal is the least that keeps the clock's high
    // and low times (8 periods: 2.7 us at 3 MHz), each of the two phases of
    // a bit one Prodleva: a shorter one breaks them. The pacing is the
    // longest write cycle, that of the slowest crystal.
    struct TCase {
        std::int64_t oscHz;
        std::uint32_t delay;
        bool rulesKept;
    };
    const std::vector<std::uint8_t> image = MixedImage();
    for (const TCase c : {TCase{3'000'000, 3, true}, TCase{3'000'000, 2, false}, TCase{6'000'000, 2, true},
                          TCase{12'000'000, 1, true}, TCase{33'000'000, 1, true}}) {
        for (const char* chipName : {"AT89S51", "AT89LS52"}) {
            SCOPED_TRACE(std::string(chipName) + " " + std::to_string(c.oscHz) + " " + std::to_string(c.delay));
            TRig rig(chipName, "ideal", c.oscHz, c.delay, true);
            ASSERT_TRUE(rig.kit->Fast());
            TProgrammingSession session(*rig.kit);
            TSilentObserver observer;
            TMemoryStream stream = StreamOf(image);
            EXPECT_EQ(session.Run(stream, true, observer).outcome, TRunOutcome::Ok);
            const std::vector<std::uint8_t> flash(rig.chip->Flash().begin(), rig.chip->Flash().end());
            EXPECT_EQ(flash, Expected(image, flash.size()));
            EXPECT_EQ(rig.chip->TimingViolations() == 0, c.rulesKept);
            EXPECT_EQ(rig.chip->ShortPulses() > 0, !c.rulesKept);
            EXPECT_EQ(rig.chip->LostPageBytes(), 0u);
            EXPECT_EQ(rig.chip->Ignored(), 0u);
            EXPECT_GE(rig.chip->Count(sim::TInstruction::WritePage), 2u);
        }
    }
}

// Two pages whose every byte is to be written.
std::vector<std::uint8_t> TwoFullPages()
{
    std::vector<std::uint8_t> image(512);
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<std::uint8_t>(k % 251);
    return image;
}

TEST(FastPage, APageThatFailsItsReadBackIsWrittenAgainByteByByte)
{
    // Far below 3 MHz the write cycle outlasts even the pacing with its
    // margin (500 kHz: 528 us against 489 us), so every other data byte of
    // a page is lost; the read-back after the write finds them and writes
    // them one at a time.
    TRig rig("AT89S52", "ideal", 500'000, 17, true);
    ASSERT_TRUE(rig.kit->Fast());
    const std::vector<std::uint8_t> image = TwoFullPages();
    TProgrammingSession session(*rig.kit);
    TSilentObserver observer;
    TMemoryStream stream = StreamOf(image);
    EXPECT_EQ(session.Run(stream, true, observer).outcome, TRunOutcome::Ok);
    const std::vector<std::uint8_t> flash(rig.chip->Flash().begin(), rig.chip->Flash().end());
    EXPECT_EQ(flash, Expected(image, flash.size()));
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WritePage), 2u);
    EXPECT_EQ(rig.chip->LostPageBytes(), 256u);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WriteByte), 256u) << "only the lost bytes again";
    EXPECT_EQ(rig.chip->Ignored(), 0u);

    // Without the write before it, a read-back only compares.
    TMemoryStream other = StreamOf(std::vector<std::uint8_t>(16, 0x00));
    EXPECT_EQ(session.Verify(other, observer).outcome, TRunOutcome::Mismatch);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WriteByte), 256u);
}

// A chip at 1 MHz (464 us) is within the margin: no byte is lost.
TEST(FastPage, AChipWithinTheWriteCycleMarginLosesNoPageByte)
{
    TRig rig("AT89S52", "ideal", 1'000'000, 8, true);
    TProgrammingSession session(*rig.kit);
    TSilentObserver observer;
    TMemoryStream stream = StreamOf(TwoFullPages());
    EXPECT_EQ(session.Run(stream, true, observer).outcome, TRunOutcome::Ok);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WritePage), 2u);
    EXPECT_EQ(rig.chip->LostPageBytes(), 0u);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WriteByte), 0u);
}

TEST(FastPage, WithoutVerificationLostPageBytesAreStillFoundAndWrittenAgain)
{
    // The same slow chip, no verification asked for: the write itself reads
    // its whole pages back, so the chip holds the file, and a later
    // compare-only read-back writes nothing.
    TRig rig("AT89S52", "ideal", 500'000, 17, true);
    const std::vector<std::uint8_t> image = TwoFullPages();
    TProgrammingSession session(*rig.kit);
    TSilentObserver observer;
    TMemoryStream stream = StreamOf(image);
    EXPECT_EQ(session.Run(stream, false, observer).outcome, TRunOutcome::NotVerified);
    const std::vector<std::uint8_t> flash(rig.chip->Flash().begin(), rig.chip->Flash().end());
    EXPECT_EQ(flash, Expected(image, flash.size()));
    EXPECT_EQ(rig.chip->LostPageBytes(), 256u);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WriteByte), 256u);
    EXPECT_EQ(session.Verify(stream, observer).outcome, TRunOutcome::Ok);
    EXPECT_EQ(rig.chip->Count(sim::TInstruction::WriteByte), 256u) << "a verification never writes";
}

// The AT89S8253 fills its page buffer at once and programs it in one page
// write cycle: on a chip as its row says, every full page goes in one
// instruction after the short erase; on a chip whose page write outlasts the
// row's wait, each next page is ignored whole, and the read-back after the
// write (asked for or not) finds those pages and writes their bytes again
// one by one, each after its byte write cycle: the chip still holds the file.
TEST(FastPage, S8253PagesGoThroughItsBufferAndASlowerChipIsCaught)
{
    std::vector<std::uint8_t> image(4 * 64);
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<std::uint8_t>(std::min<std::size_t>((k * 5 + 1) % 0x100, 0xFE)); // every byte written
    sim::TChipModel slow = *sim::FindChipModel("AT89S8253");
    slow.PageWriteUs = 12'000; // longer than a page instruction and the wait (with its margin) before it
    struct TCase {
        const sim::TChipModel* model;
        bool verify;
        std::uint64_t pageWrites; // that took
        std::uint64_t byteWrites;
    };
    const TCase cases[] = {
        {sim::FindChipModel("AT89S8253"), true, 4, 0},
        {&slow, true, 2, 2 * 64},
        {&slow, false, 2, 2 * 64},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.model->PageWriteUs) + (c.verify ? " us, verified" : " us, not verified"));
        TVirtualClock clock;
        auto lines = std::make_unique<sim::TSimKit>(*c.model, clock);
        sim::TSimKit& chip = *lines;
        TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "test"), 2, clock, true);
        ASSERT_TRUE(kit.Fast());
        TProgrammingSession session(kit);
        TSilentObserver observer;
        TMemoryStream stream = StreamOf(image);
        EXPECT_EQ(session.Run(stream, c.verify, observer).outcome,
                  c.verify ? TRunOutcome::Ok : TRunOutcome::NotVerified);
        const std::vector<std::uint8_t> flash(chip.Flash().begin(), chip.Flash().end());
        EXPECT_EQ(flash, Expected(image, flash.size()));
        EXPECT_EQ(chip.Count(sim::TInstruction::WritePage) - chip.Count(sim::TOutcome::Busy), c.pageWrites);
        EXPECT_EQ(chip.Count(sim::TInstruction::WriteByte), c.byteWrites);
        EXPECT_EQ(chip.Count(sim::TOutcome::Busy), 4 - c.pageWrites) << "only the pages sent too soon";
        EXPECT_EQ(session.Verify(stream, observer).outcome, TRunOutcome::Ok);
    }
}

TEST(FastPage, ReadWaitLetsACachedStatusBeReadAtAShortPhase)
{
    // Behind an adapter that refreshes CTS every 1 ms, Prodleva 1 alone reads
    // a stale status; a read wait past the refresh reads the chip.
    struct TCase {
        std::uint32_t readDelay;
        bool identified;
    };
    for (const TCase c : {TCase{0, false}, TCase{300, false}, TCase{1100, true}}) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(std::to_string(c.readDelay) + (fast ? " fast" : ""));
            TRig rig("AT89S52", "ch341", sim::kDefaultOscillatorHz, 1, fast, c.readDelay);
            EXPECT_EQ(rig.kit->ProcessorName() == "AT89S52", c.identified);
            EXPECT_EQ(TKitSeam::ReadDelay(*rig.kit), c.readDelay);
        }
    }
}

TEST(FastPage, ReadWaitComesFromProdlevaCteniOrTheOption)
{
    struct TCase {
        const char* stored; // nullptr: missing
        std::optional<std::int32_t> option;
        std::int64_t expected; // -1: refused
    };
    const TCase cases[] = {
        {nullptr, {}, 0}, {"1200", {}, 1200}, {"1200", 0, 0}, {nullptr, 700, 700}, {"-5", {}, -1}, {"100001", {}, -1},
    };
    for (const TCase& c : cases) {
        TMemorySettings settings;
        settings.WriteString("PORTS", "COM1", "sim:AT89S52");
        settings.WriteString("SETUP", "Prodleva", "1");
        if (c.stored)
            settings.WriteString("SETUP", "ProdlevaCteni", c.stored);
        TKitOptions options;
        options.readDelay = c.option;
        TVirtualClock clock;
        if (c.expected < 0) {
            try {
                OpenKit(settings, clock, options);
                ADD_FAILURE() << c.stored;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), std::string("Neplatná hodnota ProdlevaCteni: ") + c.stored);
            }
            continue;
        }
        const auto kit = OpenKit(settings, clock, options);
        EXPECT_EQ(TKitSeam::ReadDelay(*kit), static_cast<std::uint32_t>(c.expected));
    }
}

} // namespace
} // namespace kavro
