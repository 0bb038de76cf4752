// Every chip command leaves programming mode the same way on every path: an
// interrupt, a chip error or a failing observer lets the processor run
// again (RST low) before the exception reaches the caller.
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
#include "doctor/doctor.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"
#include "tests/support/probe_lines.h"
#include "tests/support/sim_rig.h"

namespace kavro {
namespace {

using testing_support::StreamOf;

// Raises the flag at a progress index, or throws there.
class TStoppingObserver final : public ISessionObserver {
public:
    void StepStarted(TSessionStep, std::int32_t) override
    {
        if (failAtStart)
            throw Exception("observer");
    }
    void Progress(std::int32_t index) override
    {
        if (index != progressIndex)
            return;
        if (flag != nullptr)
            flag->Raise(SIGTERM);
        else
            throw Exception("observer");
    }
    void StepEnded(TSessionStep) override {}

    std::int32_t progressIndex = -1;
    bool failAtStart = false;
    TInterruptFlag* flag = nullptr; // raise it; nullptr: throw instead
};

// The simulated chip behind a probe that raises the flag once the chip has
// taken raiseAt instructions.
struct TStoppableRig {
    explicit TStoppableRig(const char* chipName)
    {
        auto simulated = std::make_unique<sim::TSimKit>(*sim::FindChipModel(chipName), clock);
        chip = simulated.get();
        chip->Flash()[0] = 0x02; // something for the blank check to find
        auto probe = std::make_unique<testing_support::TProbeLines>(std::move(simulated), clock);
        probe->onOperation = [this] {
            if (chip->Instructions() >= raiseAt)
                flag.Raise(SIGINT);
        };
        kit = testing_support::KitOn(std::move(probe), 1, clock);
        kit->SetInterruptFlag(&flag);
        session = std::make_unique<TProgrammingSession>(*kit);
    }
    TStoppableRig(const TStoppableRig&) = delete;
    TStoppableRig& operator=(const TStoppableRig&) = delete;
    sim::TSimKit& Chip() { return *chip; }

    TVirtualClock clock;
    TInterruptFlag flag;
    std::uint64_t raiseAt = UINT64_MAX;
    sim::TSimKit* chip = nullptr; // owned by the kit interface
    std::unique_ptr<TLORMAKITInterface> kit;
    std::unique_ptr<TProgrammingSession> session;
};

using TCommand = std::function<void(TProgrammingSession&, ISessionObserver&)>;

struct TCommandCase {
    const char* name;
    const char* chip;
    TCommand run;
    bool progress;            // reports progress indices
    bool observed = true;     // tells an observer at all
    bool instructions = true; // sends ISP instructions (the reset pulse sends none)
};

const std::vector<std::uint8_t> kImage{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

const std::vector<TCommandCase>& Commands()
{
    static const std::vector<TCommandCase> commands{
        {"Write",
         "AT89S52",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream image = StreamOf(kImage);
             s.Run(image, false, o);
         },
         true},
        {"WriteAndVerify",
         "AT89S52",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream image = StreamOf(kImage);
             s.Run(image, true, o);
         },
         true},
        {"Erase", "AT89S52", [](TProgrammingSession& s, ISessionObserver& o) { s.Erase(o); }, false},
        {"Reset", "AT89S52", [](TProgrammingSession& s, ISessionObserver& o) { s.Reset(o); }, false, true, false},
        {"Read",
         "AT89S51",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream flash;
             s.Read(flash, 16, o);
         },
         true},
        {"Verify",
         "AT89S52",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream image = StreamOf(kImage);
             s.Verify(image, o);
         },
         true},
        {"Blank", "AT89S52", [](TProgrammingSession& s, ISessionObserver& o) { s.FirstProgrammedAddress(16, o); },
         true},
        {"Lock", "AT89S52", [](TProgrammingSession& s, ISessionObserver&) { s.Lock(4); }, false, false},
        {"LockMode", "AT89S8253", [](TProgrammingSession& s, ISessionObserver&) { s.LockMode(); }, false, false},
        {"EepromRead",
         "AT89S8253",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream data;
             s.ReadEeprom(data, o);
         },
         true},
        {"EepromWrite",
         "AT89S8253",
         [](TProgrammingSession& s, ISessionObserver& o) {
             TMemoryStream data = StreamOf(kImage);
             s.WriteEeprom(data, o);
         },
         true},
    };
    return commands;
}

// The flag goes up before the command, after its first or second
// instruction, or at an early progress index: the command stops with
// TInterrupted and the processor runs.
TEST(ProgrammingMode, InterruptedCommandReleasesTheProcessor)
{
    struct TWhen {
        const char* label;
        int afterInstructions; // -1: at a progress index instead
        std::int32_t progressIndex;
    };
    const TWhen whens[] = {
        {"BeforeTheCommand", 0, -1},
        {"AfterTheFirstInstruction", 1, -1},
        {"AtTheFirstProgress", -1, 0},
        {"AtTheSecondProgress", -1, 1},
    };
    for (const TCommandCase& command : Commands()) {
        if (!command.instructions)
            continue; // nothing there checks the flag
        for (const TWhen& when : whens) {
            if (when.afterInstructions < 0 && !command.progress)
                continue;
            SCOPED_TRACE(std::string(command.name) + " " + when.label);
            TStoppableRig rig(command.chip);
            TStoppingObserver observer;
            if (when.afterInstructions >= 0) {
                rig.raiseAt = rig.Chip().Instructions() + static_cast<std::uint64_t>(when.afterInstructions);
            } else {
                observer.progressIndex = when.progressIndex;
                observer.flag = &rig.flag;
            }
            EXPECT_THROW(command.run(*rig.session, observer), TInterrupted);
            EXPECT_FALSE(rig.Chip().Rst()) << "the processor runs";
        }
    }
}

// An observer that fails at the start of a step or at a progress index: the
// command gives up with its exception and the processor runs.
TEST(ProgrammingMode, FailingObserverReleasesTheProcessor)
{
    for (const TCommandCase& command : Commands()) {
        if (!command.observed)
            continue;
        for (const bool atStart : {true, false}) {
            if (!atStart && !command.progress)
                continue;
            SCOPED_TRACE(std::string(command.name) + (atStart ? " at the start" : " at a progress index"));
            TStoppableRig rig(command.chip);
            TStoppingObserver observer;
            observer.failAtStart = atStart;
            observer.progressIndex = atStart ? -1 : 1;
            try {
                command.run(*rig.session, observer);
                ADD_FAILURE() << "the observer's exception was lost";
            } catch (const TInterrupted&) {
                ADD_FAILURE() << "interrupted";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "observer");
            }
            EXPECT_FALSE(rig.Chip().Rst()) << "the processor runs";
        }
    }
}

// The doctor's ladder enters programming mode at every step: a report that
// fails or an interrupt there still lets the processor run. The chip is
// gone with the doctor's kit, so its reset line is seen as the kit closes.
bool gRstAtClose = false;

class TWatchedChip final : public ISerialLines {
public:
    explicit TWatchedChip(IClock& clock) : FChip(*sim::FindChipModel("AT89S52"), clock) {}
    ~TWatchedChip() override { gRstAtClose = FChip.Rst(); }
    void SetDTR(bool on) override { FChip.SetDTR(on); }
    void SetRTS(bool on) override { FChip.SetRTS(on); }
    void SetBreak(bool on) override { FChip.SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FChip.GetModemStatus(); }

private:
    sim::TSimKit FChip;
};

std::unique_ptr<ISerialLines> OpenWatched(const std::string&, IClock& clock)
{
    return std::make_unique<TWatchedChip>(clock);
}

constexpr TDeviceOpener kWatchedOpeners[] = {{"watched:", OpenWatched}};

// Fails (or raises the flag) at the first line of the ladder.
class TLadderStopper final : public IDoctorReport {
public:
    void Line(const std::string& text) override
    {
        if (text.rfind("Prodleva ", 0) != 0)
            return;
        if (flag != nullptr)
            flag->Raise(SIGINT);
        else
            throw Exception("report");
    }
    TInterruptFlag* flag = nullptr;
};

TEST(ProgrammingMode, StoppedDoctorReleasesTheProcessor)
{
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "the report fails");
        TMemorySettings settings;
        TVirtualClock clock;
        TKitOptions kit;
        kit.device = "watched:";
        kit.openers = kWatchedOpeners;
        TInterruptFlag flag;
        TDoctorOptions options;
        options.costSamples = 2;
        options.interrupt = &flag;
        TLadderStopper report;
        report.flag = interrupt ? &flag : nullptr;
        gRstAtClose = true;
        if (interrupt)
            EXPECT_THROW(RunDoctor(settings, clock, kit, options, report), TInterrupted);
        else
            EXPECT_THROW(RunDoctor(settings, clock, kit, options, report), Exception);
        EXPECT_FALSE(gRstAtClose) << "the processor runs";
    }
}

} // namespace
} // namespace kavro
