#include "session/programming_session.h"

#include "core/clock.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "session/device_table.h"

namespace kavro {

TStatus OutcomeStatus(TRunOutcome outcome)
{
    switch (outcome) {
    case TRunOutcome::Ok: return TStatus::WriteOk;
    case TRunOutcome::Mismatch: return TStatus::WriteError;
    case TRunOutcome::NotVerified: break;
    }
    return TStatus::NotVerified;
}

TChipAnswer ChipAnswerOf(bool enableAnswered, std::uint32_t signature)
{
    if (!SignatureReadsNothing(signature))
        return TChipAnswer::Signature;
    return enableAnswered ? TChipAnswer::HiddenSignature : TChipAnswer::None;
}

TProgrammingSession::TProgrammingSession(TLORMAKITInterface& kit) : FKit(kit) {}

TChipAnswer TProgrammingSession::ChipAnswer() const
{
    return ChipAnswerOf(FKit.EnableAnswered(), FKit.Signature());
}

void TProgrammingSession::RequireChip() const
{
    // A hidden signature answers as a chip: it can be erased, which unlocks
    // it. Whatever else the front ends say about it is their own notice.
    if (ChipAnswer() == TChipAnswer::None)
        throw Exception(kNoChipMessage);
}

template <typename TStep>
void TProgrammingSession::Releasing(TStep&& step)
{
    try {
        step();
    } catch (...) {
        // The lines never fail by exception, so this cannot throw again.
        FKit.SetResetLine(true);
        throw;
    }
}

void TProgrammingSession::CheckImage(const TMemoryStream& image) const
{
    FKit.CheckImageFits(image);
}

// A chip whose lock bits hid its signature made the start-up pick the
// wrong sampling phase; the erase cleared them, so it is identified afresh
// (both phases) and put back into programming mode.
void TProgrammingSession::EraseAndIdentify()
{
    const bool hidden = FKit.SignatureHidden();
    FKit.ChipErase();
    if (hidden) {
        FKit.Reidentify();
        FKit.ProgrammingEnable();
    }
}

// Fast mode's next programming enable waits for the chip's answer instead.
void TProgrammingSession::Release()
{
    if (!FKit.Fast())
        FKit.Clock().SleepMs(kSettleMs);
    FKit.SetResetLine(true);
}

TRunResult TProgrammingSession::Run(TMemoryStream& image, bool verify, ISessionObserver& observer)
{
    // Images are at most 64 KiB, well within int32.
    const auto size = static_cast<std::int32_t>(image.Size());
    const TProgressEvent progress = [&observer](std::int32_t index) { observer.Progress(index); };
    RequireChip();

    Releasing([&] {
        observer.StepStarted(TSessionStep::Write, size);
        FKit.ProgrammingEnable();
        EraseAndIdentify();
        FKit.WriteImage(image, progress);
        Release();
        observer.StepEnded(TSessionStep::Write);
    });

    TRunResult result;
    if (verify) {
        TMemoryStream readBack;
        Releasing([&] {
            observer.StepStarted(TSessionStep::Verify, size);
            FKit.ProgrammingEnable();
            readBack.SetSize(size);
            FKit.ReadBack(readBack, image, size, progress);
            FKit.SetResetLine(true);
            observer.StepEnded(TSessionStep::Verify);
        });

        result.outcome = TRunOutcome::Ok;
        const std::uint8_t* written = image.Memory();
        const std::uint8_t* read = readBack.Memory();
        for (std::int32_t i = 0; i < size; ++i) {
            if (written[i] != read[i]) {
                result.outcome = TRunOutcome::Mismatch;
                result.mismatchAddress = i;
                result.expected = written[i];
                result.actual = read[i];
                break;
            }
        }
    }
    image.SetPosition(0);
    return result;
}

void TProgrammingSession::Erase(ISessionObserver& observer)
{
    RequireChip();
    Releasing([&] {
        observer.StepStarted(TSessionStep::Erase, 0);
        FKit.ProgrammingEnable();
        EraseAndIdentify();
        Release();
        observer.StepEnded(TSessionStep::Erase);
    });
}

void TProgrammingSession::Reset(ISessionObserver& observer)
{
    Releasing([&] {
        observer.StepStarted(TSessionStep::Reset, 0);
        FKit.SetResetLine(true);
        FKit.Clock().SleepMs(kSettleMs);
        FKit.SetResetLine(false);
        FKit.Clock().SleepMs(kSettleMs);
        FKit.SetResetLine(true);
        observer.StepEnded(TSessionStep::Reset);
    });
}

void TProgrammingSession::Read(TMemoryStream& destination, std::int32_t count, ISessionObserver& observer)
{
    RequireChip();
    Releasing([&] {
        observer.StepStarted(TSessionStep::Read, count);
        FKit.ProgrammingEnable();
        FKit.ReadFlash(destination, count, [&observer](std::int32_t index) { observer.Progress(index); });
        FKit.SetResetLine(true);
        observer.StepEnded(TSessionStep::Read);
    });
}

std::unique_ptr<TLORMAKITInterface> OpenKit(TSettingsStore& settings, IClock& clock, TKitOptions options)
{
    options.openers = DeviceOpeners();
    options.fastOpeners = FastDeviceOpeners();
    return std::make_unique<TLORMAKITInterface>(settings, clock, options);
}

} // namespace kavro
