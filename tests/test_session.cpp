// The programming session against the simulated chip: each run's outcome,
// what the observer hears and in which order, the chip's view of the
// instructions, the refusal when no chip answers, and interrupted runs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "session/device_table.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using testing_support::KitOn;
using testing_support::StreamOf;

// Passes every line operation on and counts it; onOperation runs after each.
class TCountingLines final : public ISerialLines {
public:
    explicit TCountingLines(std::unique_ptr<ISerialLines> inner) : FInner(std::move(inner)) {}
    void SetDTR(bool on) override
    {
        FInner->SetDTR(on);
        Seen();
    }
    void SetRTS(bool on) override
    {
        FInner->SetRTS(on);
        rtsOn = on;
        Seen();
    }
    void SetBreak(bool on) override
    {
        FInner->SetBreak(on);
        Seen();
    }
    std::uint32_t GetModemStatus() override
    {
        const std::uint32_t status = FInner->GetModemStatus();
        Seen();
        return status;
    }

    std::uint64_t operations = 0;
    bool rtsOn = false; // RTS on: the processor runs
    std::function<void()> onOperation;

private:
    void Seen()
    {
        ++operations;
        if (onOperation)
            onOperation();
    }
    std::unique_ptr<ISerialLines> FInner;
};

// Every event as a short text: "Write 38" starts a step of 38, "3" is a
// progress index, "/Write" ends the step.
class TRecordingObserver final : public ISessionObserver {
public:
    void StepStarted(TSessionStep step, std::int32_t total) override
    {
        events.push_back(Name(step) + " " + std::to_string(total));
    }
    void Progress(std::int32_t index) override
    {
        events.push_back(std::to_string(index));
        if (onProgress)
            onProgress(index);
    }
    void StepEnded(TSessionStep step) override { events.push_back("/" + Name(step)); }

    std::vector<std::string> events;
    std::function<void(std::int32_t)> onProgress;

private:
    static std::string Name(TSessionStep step)
    {
        switch (step) {
        case TSessionStep::Write: return "Write";
        case TSessionStep::Verify: return "Verify";
        case TSessionStep::Erase: return "Erase";
        case TSessionStep::Reset: return "Reset";
        case TSessionStep::Read: return "Read";
        }
        return "?";
    }
};

// A session on a simulated kit ("AT89S52", "none", ...) behind counting lines.
struct TSessionRig {
    explicit TSessionRig(const std::string& kit, bool fast = false)
    {
        Start(sim::OpenSimulatedKit(kit, clock), fast, testing_support::NamedIfNeeded(kit.c_str()));
    }
    // A kit made by the test: make(clock) returns its lines.
    explicit TSessionRig(const std::function<std::unique_ptr<ISerialLines>(IClock&)>& make)
    {
        Start(make(clock), false, nullptr);
    }

    TVirtualClock clock;
    sim::TSimKit* chip = nullptr; // nullptr for a kit without a chip
    TCountingLines* lines = nullptr;
    std::unique_ptr<TLORMAKITInterface> kit;
    std::unique_ptr<TProgrammingSession> session;

private:
    void Start(std::unique_ptr<ISerialLines> opened, bool fast, const TChipDescriptor* named)
    {
        chip = dynamic_cast<sim::TSimKit*>(opened.get());
        auto counting = std::make_unique<TCountingLines>(std::move(opened));
        lines = counting.get();
        kit = KitOn(std::move(counting), 1, clock, fast, named);
        session = std::make_unique<TProgrammingSession>(*kit);
    }
};

// 38 bytes with three to program, at 3, 20 and 37.
std::vector<std::uint8_t> SparseImage()
{
    std::vector<std::uint8_t> bytes(38, 0xFF);
    bytes[3] = 0x12;
    bytes[20] = 0x34;
    bytes[37] = 0x56;
    return bytes;
}

// 0x12 at 0 and 0x34 at 0x1000: an AT89S51 puts both at address 0.
std::vector<std::uint8_t> WrappingImage()
{
    std::vector<std::uint8_t> bytes(0x1001, 0xFF);
    bytes[0] = 0x12;
    bytes[0x1000] = 0x34;
    return bytes;
}

struct TRunCase {
    const char* label;
    const char* chip;
    bool fast;
    bool verify;
    std::vector<std::uint8_t> image;
    TRunOutcome outcome;
    std::int64_t mismatchAddress;
    std::uint8_t expected;
    std::uint8_t actual;
    std::vector<std::string> events;
};

void PrintTo(const TRunCase& c, std::ostream* out)
{
    *out << c.label;
}

class SessionRun : public ::testing::TestWithParam<TRunCase> {};

TEST_P(SessionRun, OutcomeEventsAndTheChipsView)
{
    const TRunCase& c = GetParam();
    TSessionRig rig(c.chip, c.fast);
    ASSERT_NE(rig.chip, nullptr);
    EXPECT_EQ(rig.session->Presence(), TChipPresence::Answers);
    TMemoryStream image = StreamOf(c.image);
    TRecordingObserver observer;

    const TRunResult result = rig.session->Run(image, c.verify, observer);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.mismatchAddress, c.mismatchAddress);
    EXPECT_EQ(result.expected, c.expected);
    EXPECT_EQ(result.actual, c.actual);
    EXPECT_EQ(observer.events, c.events);
    EXPECT_EQ(image.Position(), 0);
    // Nothing was sent while the chip was busy, nothing was refused, and the
    // processor runs again at the end.
    EXPECT_EQ(rig.chip->Count(sim::TOutcome::Busy), 0u);
    EXPECT_EQ(rig.chip->Ignored(), 0u);
    EXPECT_FALSE(rig.chip->Rst());
    EXPECT_TRUE(rig.lines->rtsOn);
    if (c.outcome == TRunOutcome::Mismatch) {
        // What kavro-cli write prints after "Chyba zápisu".
        EXPECT_EQ(MismatchText(result), "Obsah se liší na adrese 0x0000: soubor 0x12, procesor 0x10");
    } else {
        const auto flash = rig.chip->Flash();
        for (std::size_t i = 0; i < c.image.size(); ++i)
            EXPECT_EQ(flash[i], c.image[i]) << "address " << i;
    }
}

const std::vector<std::string> kVerifiedSparse{"Write 38", "3", "20", "37", "/Write",
                                               "Verify 38", "3", "20", "37", "/Verify"};

INSTANTIATE_TEST_SUITE_P(
    Runs, SessionRun,
    ::testing::Values(
        TRunCase{"S52Verified", "AT89S52", false, true, SparseImage(), TRunOutcome::Ok, -1, 0, 0, kVerifiedSparse},
        TRunCase{"S52NotVerified", "AT89S52", false, false, SparseImage(), TRunOutcome::NotVerified, -1, 0, 0,
                 {"Write 38", "3", "20", "37", "/Write"}},
        TRunCase{"S52Fast", "AT89S52", true, true, SparseImage(), TRunOutcome::Ok, -1, 0, 0, kVerifiedSparse},
        TRunCase{"S8253Verified", "AT89S8253", false, true, SparseImage(), TRunOutcome::Ok, -1, 0, 0,
                 kVerifiedSparse},
        TRunCase{"LS51Wrapping", "AT89LS51", false, true, WrappingImage(), TRunOutcome::Mismatch, 0, 0x12, 0x10,
                 {"Write 4097", "0", "4096", "/Write", "Verify 4097", "0", "4096", "/Verify"}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- no chip -----------------------------------------------------------------

TEST(SessionChip, EveryChipAnswersAtStartUp)
{
    for (const auto& model : sim::ChipModels()) {
        TSessionRig rig(std::string(model.Name));
        // A chip the user names has no answer to give.
        EXPECT_TRUE(rig.kit->EnableAnswered() || rig.kit->ChipNamed()) << model.Name;
        EXPECT_EQ(rig.session->Presence(), TChipPresence::Answers) << model.Name;
        EXPECT_TRUE(rig.session->ChipAnswers()) << model.Name;
    }
}

// An AT89S52 locked in mode 4 whose signature reads all ones, as a locked
// chip may show it: Programming Enable still answers 0x69.
const sim::TChipModel& HiddenSignatureS52()
{
    static const sim::TChipModel model = [] {
        sim::TChipModel hidden = *sim::FindChipModel("AT89S52");
        hidden.Signature = {};
        return hidden;
    }();
    return model;
}

// A chip that answers with a signature no table knows (an AT89S52's flash
// and timing behind it).
const sim::TChipModel& UnknownChip()
{
    static constexpr sim::TSignatureCell kCells[] = {
        {0xFF, 0x00, 0x00, 0x00, 0x1E}, {0xFF, 0x01, 0x00, 0x00, 0x99}, {0xFF, 0x02, 0x00, 0x00, 0x06}};
    static const sim::TChipModel model = [] {
        sim::TChipModel unknown = *sim::FindChipModel("AT89S52");
        unknown.Signature = kCells;
        return unknown;
    }();
    return model;
}

std::unique_ptr<ISerialLines> LockedChip(IClock& clock)
{
    auto chip = std::make_unique<sim::TSimKit>(HiddenSignatureS52(), clock);
    chip->Flash()[0] = 0x00;
    chip->SetLockBits(0x07);
    return chip;
}

// Who answers decides what Run, Erase and Read may do. Nothing answering
// (data in stuck at 1 or at 0): each refuses with one message before a
// single line operation. A chip that answers Programming Enable but hides
// its signature is worked on like any other: erasing is how it is unlocked.
TEST(SessionChip, WhoAnswersDecidesWhetherTheChipIsWorkedOn)
{
    using TMake = std::function<std::unique_ptr<ISerialLines>(IClock&)>;
    const auto simulated = [](const char* kit) -> TMake {
        return [kit](IClock& clock) { return sim::OpenSimulatedKit(kit, clock); };
    };
    struct TKitCase {
        const char* label;
        TMake make;
        TChipPresence answer;
    };
    const std::vector<TKitCase> kits{
        {"none", simulated("none"), TChipPresence::Absent},
        {"none0", simulated("none0"), TChipPresence::Absent},
        {"locked", LockedChip, TChipPresence::LockedHidden},
        {"AT89S52", simulated("AT89S52"), TChipPresence::Answers},
        {"unknown", [](IClock& clock) { return std::make_unique<sim::TSimKit>(UnknownChip(), clock); },
         TChipPresence::UnknownAnswering},
    };
    const std::vector<std::pair<const char*, std::function<void(TProgrammingSession&, ISessionObserver&)>>>
        commands{
            {"Run",
             [](TProgrammingSession& session, ISessionObserver& observer) {
                 TMemoryStream image = StreamOf(std::vector<std::uint8_t>(16, 0x00));
                 EXPECT_EQ(session.Run(image, true, observer).outcome, TRunOutcome::Ok);
             }},
            {"Erase", [](TProgrammingSession& session, ISessionObserver& observer) { session.Erase(observer); }},
            {"Read",
             [](TProgrammingSession& session, ISessionObserver& observer) {
                 TMemoryStream flash;
                 session.Read(flash, 16, observer);
             }},
        };
    for (const TKitCase& k : kits) {
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(std::string(k.label) + " " + name);
            TSessionRig rig(k.make);
            EXPECT_EQ(rig.session->Presence(), k.answer);
            if (std::string(k.label) == "unknown") {
                EXPECT_EQ(rig.kit->ProcessorName(), "0x1E9906");
            }
            if (k.answer == TChipPresence::LockedHidden) {
                EXPECT_TRUE(TKitSeam::SampleEarly(*rig.kit)) << "the phase in which Programming Enable answered";
            }
            const bool refused = k.answer == TChipPresence::Absent;
            EXPECT_EQ(rig.session->ChipAnswers(), !refused);
            const std::uint64_t before = rig.lines->operations;
            TRecordingObserver observer;
            try {
                command(*rig.session, observer);
                EXPECT_FALSE(refused) << "no refusal";
            } catch (const TInterrupted&) {
                ADD_FAILURE() << "interrupted";
            } catch (const Exception& e) {
                EXPECT_TRUE(refused) << e.Message();
                EXPECT_EQ(e.Message(), kNoChipMessage);
            }
            if (refused) {
                EXPECT_EQ(rig.lines->operations, before);
                EXPECT_TRUE(observer.events.empty());
                continue;
            }
            EXPECT_GT(rig.lines->operations, before);
            EXPECT_TRUE(rig.lines->rtsOn);
            if (std::string(name) == "Erase") {
                EXPECT_EQ(rig.chip->LockBits(), 0);
                EXPECT_EQ(rig.chip->Flash()[0], 0xFF);
            }
        }
    }
}

// --- interrupted runs --------------------------------------------------------

// The flag goes up after a progress call: the run stops before the next
// instruction, releases the processor and says which signal stopped it.
TEST(SessionInterrupt, StopsBeforeTheNextInstructionAndReleasesTheProcessor)
{
    struct TCase {
        const char* label;
        int signalNumber;
        std::size_t raiseAtEvent; // index in the recorded events
        std::vector<std::string> events;
        std::vector<std::uint8_t> flash; // the chip's first bytes afterwards
    };
    const std::vector<std::uint8_t> image{0x11, 0x22, 0x33, 0x44};
    const std::vector<TCase> cases{
        {"InTheWrite", SIGINT, 2, {"Write 4", "0", "1"}, {0x11, 0x22, 0xFF, 0xFF}},
        {"InTheVerify", SIGTERM, 7, {"Write 4", "0", "1", "2", "3", "/Write", "Verify 4", "0"}, image},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TSessionRig rig("AT89S52");
        TInterruptFlag flag;
        rig.kit->SetInterruptFlag(&flag);
        TRecordingObserver observer;
        std::uint64_t instructionsAtRaise = 0;
        observer.onProgress = [&](std::int32_t) {
            if (observer.events.size() == c.raiseAtEvent + 1) {
                flag.Raise(c.signalNumber);
                instructionsAtRaise = rig.chip->Instructions();
            }
        };
        TMemoryStream stream = StreamOf(image);
        try {
            rig.session->Run(stream, true, observer);
            ADD_FAILURE() << "not interrupted";
        } catch (const TInterrupted& e) {
            EXPECT_EQ(e.Signal(), c.signalNumber);
            EXPECT_EQ(e.Message(), kInterruptedMessage);
        }
        EXPECT_EQ(observer.events, c.events);
        EXPECT_EQ(rig.chip->Instructions(), instructionsAtRaise);
        EXPECT_FALSE(rig.chip->Rst());
        EXPECT_TRUE(rig.lines->rtsOn);
        const auto flash = rig.chip->Flash();
        EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 4), c.flash);
    }
}

// A raised flag stops Erase and Read before their first instruction.
TEST(SessionInterrupt, RaisedFlagSendsNoInstruction)
{
    TSessionRig rig("AT89S51");
    TInterruptFlag flag;
    rig.kit->SetInterruptFlag(&flag);
    flag.Raise(SIGTERM);
    const std::uint64_t before = rig.chip->Instructions();
    TSilentObserver observer;
    EXPECT_THROW(rig.session->Erase(observer), TInterrupted);
    TMemoryStream flash;
    EXPECT_THROW(rig.session->Read(flash, 8, observer), TInterrupted);
    EXPECT_EQ(rig.chip->Instructions(), before);
    EXPECT_FALSE(rig.chip->Rst());
}

// The start-up itself: a flag raised in the middle of the identification
// ends the kit's constructor with the processor released. The opener keeps
// the lines it made where the test can see them after the kit is gone.
struct TStartUpProbe {
    TInterruptFlag flag;
    std::uint64_t raiseAfter = 0;
    std::uint64_t operations = 0;
    bool rtsOnAtClose = false;
};
TStartUpProbe* gProbe = nullptr;

class TProbedLines final : public ISerialLines {
public:
    explicit TProbedLines(std::unique_ptr<ISerialLines> inner) : FInner(std::move(inner)) {}
    ~TProbedLines() override { gProbe->rtsOnAtClose = FRtsOn; }
    void SetDTR(bool on) override
    {
        FInner->SetDTR(on);
        Seen();
    }
    void SetRTS(bool on) override
    {
        FInner->SetRTS(on);
        FRtsOn = on;
        Seen();
    }
    void SetBreak(bool on) override
    {
        FInner->SetBreak(on);
        Seen();
    }
    std::uint32_t GetModemStatus() override
    {
        Seen();
        return FInner->GetModemStatus();
    }

private:
    void Seen()
    {
        if (++gProbe->operations == gProbe->raiseAfter)
            gProbe->flag.Raise(SIGTERM);
    }
    std::unique_ptr<ISerialLines> FInner;
    bool FRtsOn = true;
};

std::unique_ptr<ISerialLines> OpenProbed(const std::string& path, IClock& clock)
{
    return std::make_unique<TProbedLines>(sim::OpenSimulatedKit(path, clock));
}

TEST(SessionInterrupt, InterruptedStartUpReleasesTheProcessor)
{
    static constexpr TDeviceOpener kOpeners[] = {{"probe:", OpenProbed}};
    TStartUpProbe probe;
    gProbe = &probe;
    probe.raiseAfter = 40; // inside the Programming Enable's bits
    TMemorySettings settings;
    TVirtualClock clock;
    TKitOptions options;
    options.device = "probe:AT89S52";
    options.delay = 1;
    options.openers = kOpeners;
    options.interrupt = &probe.flag;
    try {
        OpenKit(settings, clock, options);
        ADD_FAILURE() << "the start-up went through";
    } catch (const TInterrupted& e) {
        EXPECT_EQ(e.Signal(), SIGTERM);
    }
    EXPECT_GE(probe.operations, probe.raiseAfter);
    EXPECT_TRUE(probe.rtsOnAtClose);
    gProbe = nullptr;
}

} // namespace
} // namespace kavro
