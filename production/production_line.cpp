#include "production/production_line.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "production/production_text.h"
#include "production/serial_format.h"
#include "session/programming_session.h"
#include "session/session_observer.h"
#include "util/sha256.h"

namespace kavro {

using production_text::Hex;

namespace {

std::int64_t ElapsedMs(IClock& clock, std::int64_t start)
{
    return (clock.Counter() - start) * 1000 / clock.Frequency();
}

} // namespace

namespace {

// The line operations an identification ends with: the clock idle (break
// on), the processor running (RTS on), and the status read.
struct TLineProbe {
    const char* name;
    void (*run)(TSPort& port);
};

constexpr TLineProbe kLineProbes[] = {
    {"break (hodiny SCK)", [](TSPort& port) { port.SetBreak(true); }},
    {"RTS (reset)", [](TSPort& port) { port.SetRTS(true); }},
    {"stav CTS (data z procesoru)", [](TSPort& port) { port.GetModemStatus(); }},
};

// An observer's exception on its way out of a kit's loop, past the loop's
// own handlers; Run raises the original.
struct TObserverFailure {};

// The counter has no number left: past the chip's own failures, the kit's
// loop ends.
class TSerialUsedUp : public Exception {
public:
    using Exception::Exception;
};

} // namespace

std::string PortLineFailure(TSPort& port)
{
    for (const TLineProbe& probe : kLineProbes) {
        probe.run(port);
        if (const int error = port.LastError(); error != 0)
            return LineFailureMessage(port.DeviceName(), probe.name, error);
    }
    return {};
}

std::string LockUncertainWarning(const std::string& chip)
{
    return "Upozornění: zámek procesoru " + chip + " se zapisuje a čte podle nepotvrzených údajů";
}

struct TProductionLine::TKitState {
    bool delayNoticed = false;
};

TProductionLine::TProductionLine(const TMemoryStream& image, TProductionOptions options,
                                 IProductionObserver& observer)
    : FImage(image), FOptions(std::move(options)), FObserver(observer)
{
}

template <typename F> void TProductionLine::Report(F&& call)
{
    const std::lock_guard lock(FMutex);
    try {
        call(FObserver);
    } catch (...) {
        // What the observer raises (a closed standard output, say) ends the
        // whole line, not just this chip.
        if (!FObserverError)
            FObserverError = std::current_exception();
        FStop = true;
        for (const auto& halt : FHalts)
            halt->Raise();
        throw TObserverFailure{};
    }
}

void TProductionLine::Halt(const std::string& why)
{
    {
        const std::lock_guard lock(FMutex);
        if (FSummary.stopped.empty())
            FSummary.stopped = why;
    }
    FStop = true;
    for (const auto& halt : FHalts)
        halt->Raise();
}

// Once every chip of --count is claimed no kit gets another one: a kit
// still waiting for a chip (or for its last one to be taken out) ends, rather
// than waiting for a chip the operator will not bring.
bool TProductionLine::Stopping()
{
    if (FStop.load())
        return true;
    const std::lock_guard lock(FMutex);
    return FOptions.count && FClaimed >= *FOptions.count;
}

bool TProductionLine::ClaimChip()
{
    const std::lock_guard lock(FMutex);
    if (FStop || (FOptions.count && FClaimed >= *FOptions.count))
        return false;
    ++FClaimed;
    return true;
}

namespace {

// A run that did not verify: why, as the record tells it.
void RecordFailedRun(const TLORMAKITInterface& kit, const TRunResult& run, TChipRecord& record)
{
    // The verification's Programming Enable ran in the phase of the chip
    // identified at the start: no 0x69 there means the chip was taken out or
    // lost contact during the run.
    const bool answered = kit.LastEnableAnswer() == kEnableAnswer;
    record.result = answered ? TChipResult::WriteError : TChipResult::NotAnswering;
    if (!answered)
        record.detail = "Procesor neodpovídá";
    else if (run.mismatchAddress >= 0)
        record.detail = "obsah se liší na adrese " + Hex(static_cast<std::uint64_t>(run.mismatchAddress), 4) +
                        ": soubor " + Hex(run.expected, 2) + ", procesor " + Hex(run.actual, 2);
}

// Watches a run for the moment the serial number's bytes start going into
// the chip: once every byte of the image before the number is written and
// the chip took the Programming Enable, the next byte written is one of the
// number's. From then on the number is used, whatever happens after.
class TSerialWriteWatch final : public ISessionObserver {
public:
    // lastBefore: the highest address before the number's that the image
    // writes (-1: none, the number comes first).
    TSerialWriteWatch(const TLORMAKITInterface& kit, std::int64_t lastBefore) : FKit(kit), FLastBefore(lastBefore) {}
    void StepStarted(TSessionStep step, std::int32_t) override { FWriting = step == TSessionStep::Write; }
    void Progress(std::int32_t index) override
    {
        if (FWriting && index >= FLastBefore && FKit.LastEnableAnswer() == kEnableAnswer)
            FWritten = true;
    }
    void StepEnded(TSessionStep step) override
    {
        if (step == TSessionStep::Write)
            FWritten = FWritten || FKit.LastEnableAnswer() == kEnableAnswer;
        FWriting = false;
    }
    // The run stopped (an exception): the number counts as written when the
    // write was past the bytes before it.
    void Stopped()
    {
        if (FWriting && FLastBefore < 0 && FKit.LastEnableAnswer() == kEnableAnswer)
            FWritten = true;
    }
    bool NumberWritten() const { return FWritten; }

private:
    const TLORMAKITInterface& FKit;
    std::int64_t FLastBefore;
    bool FWriting = false;
    bool FWritten = false;
};

// The record of the chip now in the slot's kit, before its run.
TChipRecord NewRecord(const TProductionKit& slot, const std::function<std::string()>& now)
{
    TChipRecord record;
    record.time = now ? now() : std::string();
    record.port = slot.port;
    record.chip = slot.kit->ProcessorName();
    return record;
}

// The highest address below format's that image writes (not 0xFF); -1 when
// none.
std::int64_t LastWrittenBefore(const TMemoryStream& image, const TSerialFormat& format)
{
    const std::int64_t end = std::min<std::int64_t>(image.Size(), format.address);
    for (std::int64_t a = end - 1; a >= 0; --a)
        if (image.Memory()[a] != 0xFF)
            return a;
    return -1;
}

} // namespace

std::optional<std::uint64_t> TProductionLine::ReserveSerial(const TLORMAKITInterface& kit, TMemoryStream& image)
{
    if (!FOptions.serial || FOptions.counter == nullptr)
        return std::nullopt;
    // A chip too small for the number gets none, and no number is spent on
    // it.
    CheckSerialFits(*FOptions.serial, kit.ProcessorName(), kit.FlashSize());
    // A counter that cannot hand out a number ends the kit's loop (the
    // caller reports it): no chip is touched without its number.
    std::uint64_t number = 0;
    try {
        number = FOptions.counter->Reserve();
    } catch (const TProductionFileError&) {
        throw;
    } catch (const Exception& e) {
        throw TSerialUsedUp(e.Message());
    }
    PlaceSerial(image, *FOptions.serial, number);
    return number;
}

TChipRecord TProductionLine::ProgramChip(const TProductionKit& slot, bool& used)
{
    TLORMAKITInterface& kit = *slot.kit;
    IClock& clock = kit.Clock();
    const std::int64_t start = clock.Counter();
    TChipRecord record = NewRecord(slot, FOptions.now);
    TMemoryStream image;
    image.Write(FImage.Memory(), static_cast<std::size_t>(FImage.Size()));
    image.SetPosition(0);
    std::optional<std::uint64_t> reserved;
    used = false; // the chip verified, or holds (a byte of) its number
    std::unique_ptr<TSerialWriteWatch> watch;
    try {
        reserved = ReserveSerial(kit, image);
        record.serial = reserved;
        record.sha256 = Sha256Hex(image.Memory(), static_cast<std::size_t>(image.Size()));
        TProgrammingSession session(kit);
        watch = std::make_unique<TSerialWriteWatch>(
            kit, FOptions.serial ? LastWrittenBefore(image, *FOptions.serial) : -1);
        session.CheckImage(image);
        const TRunResult run = session.Run(image, true, *watch);
        record.chip = kit.ProcessorName();
        if (run.outcome != TRunOutcome::Ok) {
            RecordFailedRun(kit, run, record);
        } else {
            used = true;
            Report([&](IProductionObserver& o) { o.ChipVerified(slot.port, reserved); });
            if (FOptions.lockMode)
                session.Lock(*FOptions.lockMode);
        }
    } catch (const TInterrupted& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::Interrupted;
        record.detail = e.Message();
    } catch (const TProductionFileError& e) {
        // The state cannot be written: the line stops before this chip is
        // touched.
        Halt(e.Message());
        record.result = TChipResult::Interrupted;
        record.detail = e.Message();
    } catch (const TSerialUsedUp&) {
        throw;
    } catch (const Exception& e) {
        kit.SetResetLine(true);
        record.result = TChipResult::WriteError;
        record.detail = e.Message();
    }
    if (watch) {
        watch->Stopped();
        used = used || watch->NumberWritten();
    }
    if (reserved && !used)
        ReleaseSerial(*reserved);
    record.durationMs = ElapsedMs(clock, start);
    return record;
}

// No byte of the number went into the chip: the next chip gets it.
void TProductionLine::ReleaseSerial(std::uint64_t number)
{
    try {
        FOptions.counter->Release(number);
    } catch (const TProductionFileError& e) {
        Halt(e.Message());
    }
}

// The record goes into the log before the chip counts as done; then a number
// that went into a verified chip is marked used. When either cannot be
// written, the line stops.
void TProductionLine::Finish(const TProductionKit& slot, const TChipRecord& record, bool used)
{
    if (FOptions.log != nullptr) {
        try {
            FOptions.log->Append(record);
        } catch (const TProductionFileError& e) {
            Halt(e.Message());
            Report([&](IProductionObserver& o) { o.RecordNotLogged(record, e.Message()); });
        }
    }
    if (used && record.serial && FOptions.counter != nullptr) {
        try {
            FOptions.counter->Confirm(*record.serial);
        } catch (const TProductionFileError& e) {
            Halt(e.Message() + "; procesor " + record.chip + " na " + slot.port + " nese číslo " +
                 std::to_string(*record.serial) + ", které se už nesmí použít");
        }
    }
}

namespace {

// Nothing answers: a port whose lines fail would look the same for ever, so
// that ends the kit's loop naming the operation.
void RequireWorkingLines(TLORMAKITInterface& kit)
{
    if (kit.EnableAnswered())
        return;
    const std::string failure = PortLineFailure(kit.Port());
    if (!failure.empty())
        throw Exception(failure);
}

} // namespace

// Polls until a chip is in the kit (present) or out of it; false when the
// loop is to end instead.
bool TProductionLine::WaitForChip(const TProductionKit& slot, TKitState& state, bool present)
{
    TLORMAKITInterface& kit = *slot.kit;
    const auto wanted = [&]() {
        if (ChipUsable(kit.Presence()) == present)
            return true;
        RequireWorkingLines(kit);
        if (present && kit.Presence() == TChipPresence::UnknownAnswering && !state.delayNoticed) {
            // A chip answers, but with a signature no chip has: the bits are
            // probably read too early.
            state.delayNoticed = true;
            Report([&](IProductionObserver& o) {
                o.Notice(slot.port + ": procesor odpovídá, ale jeho podpis " + kit.ProcessorName() +
                         " neznám; Prodleva je možná příliš krátká (kavro-cli doctor)");
            });
        }
        return false;
    };
    while (!wanted()) {
        if (Stopping())
            return false;
        kit.Clock().SleepMs(kChipPollMs);
        kit.Reidentify();
    }
    return true;
}

void TProductionLine::NoticeLockOnce(const std::string& chip)
{
    bool first = false;
    {
        const std::lock_guard lock(FMutex);
        first = !FLockNoticed;
        FLockNoticed = true;
    }
    if (first)
        Report([&](IProductionObserver& o) { o.Notice(LockUncertainWarning(chip)); });
}

bool TProductionLine::CountDone(const TChipRecord& record)
{
    bool done = false;
    Report([&](IProductionObserver& o) {
        (record.result == TChipResult::Ok ? FSummary.ok : FSummary.failed) += 1;
        o.ChipDone(record);
        if (record.result == TChipResult::Interrupted) {
            ++FSummary.interrupted;
            FStop = true;
        }
        done = FStop || (FOptions.count && FSummary.ok + FSummary.failed >= *FOptions.count);
    });
    return done;
}

void TProductionLine::KitLoop(const TProductionKit& slot, TKitState& state)
{
    TLORMAKITInterface& kit = *slot.kit;
    try {
        for (;;) {
            // Waiting for a chip: an interrupt here is a clean end.
            if (!ChipUsable(kit.Presence())) {
                RequireWorkingLines(kit);
                Report([&](IProductionObserver& o) { o.Waiting(slot.port); });
                if (!WaitForChip(slot, state, true))
                    return;
            }
            if (!ClaimChip())
                return;
            Report([&](IProductionObserver& o) { o.ChipFound(slot.port, kit.ProcessorName(), kit.Presence() == TChipPresence::LockedHidden);
            });
            bool verified = false;
            const TChipRecord record = ProgramChip(slot, verified);
            Finish(slot, record, verified);
            if (FOptions.lockMode && record.result == TChipResult::Ok && kit.LockUncertain())
                NoticeLockOnce(record.chip);
            if (CountDone(record))
                return;
            Report([&](IProductionObserver& o) { o.WaitingForRemoval(slot.port); });
            if (!WaitForChip(slot, state, false))
                return;
        }
    } catch (const TInterrupted&) {
        kit.SetResetLine(true);
    } catch (const Exception& e) {
        Report([&](IProductionObserver& o) {
            FSummary.kitFailed = true;
            o.KitFailed(slot.port, e.Message());
        });
    }
}

void TProductionLine::LogSkipped()
{
    // Without a log they stay reserved in the state: never handed out, and
    // still to be accounted for.
    TSerialCounter* counter = FOptions.counter;
    if (counter == nullptr || FOptions.log == nullptr || counter->Skipped().empty())
        return;
    for (const std::uint64_t number : counter->Skipped()) {
        TChipRecord record;
        record.time = FOptions.now ? FOptions.now() : std::string();
        record.serial = number;
        record.result = TChipResult::Skipped;
        FOptions.log->Append(record);
    }
    counter->ForgetSkipped();
}

TProductionSummary TProductionLine::Run(const std::vector<TProductionKit>& kits)
{
    LogSkipped();
    std::vector<TKitState> states(kits.size());
    std::vector<std::exception_ptr> errors(kits.size());
    std::vector<std::thread> threads;
    threads.reserve(kits.size());
    // Each kit stops on its own interrupt flag and on the line's halt.
    std::vector<const TInterruptFlag*> ownFlags;
    FHalts.clear();
    for (const TProductionKit& slot : kits) {
        ownFlags.push_back(slot.kit->InterruptFlag());
        FHalts.push_back(std::make_unique<TInterruptFlag>(ownFlags.back()));
        slot.kit->SetInterruptFlag(FHalts.back().get());
    }
    std::string notStarted;
    for (std::size_t k = 0; k < kits.size(); ++k) {
        std::function<void()> body = [this, &kits, &states, &errors, k]() {
            try {
                KitLoop(kits[k], states[k]);
            } catch (...) {
                errors[k] = std::current_exception();
                Halt(std::string());
            }
        };
        try {
            threads.push_back(FOptions.startThread ? FOptions.startThread(std::move(body))
                                                   : std::thread(std::move(body)));
        } catch (const std::exception& e) {
            // Short of memory or threads: the kits already running stop, and
            // the run ends with the reason.
            notStarted = "Pro sadu " + kits[k].port + " nelze spustit vlákno (" + e.what() + ")";
            Halt(notStarted);
            break;
        }
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    for (std::size_t k = 0; k < kits.size(); ++k)
        kits[k].kit->SetInterruptFlag(ownFlags[k]);
    FHalts.clear();
    if (FObserverError)
        std::rethrow_exception(FObserverError);
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    if (!notStarted.empty())
        throw Exception(notStarted);
    return FSummary;
}

} // namespace kavro
