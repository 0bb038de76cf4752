#include "presenter/main_presenter.h"

#include <algorithm>
#include <utility>

#include "core/exception.h"
#include "core/exit_codes.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "core/messages.h"
#include "core/utf8_files.h"
#include "doctor/doctor.h"
#include "image/image_loader.h"
#include "link/chip_presence.h"
#include "link/flash_strategy.h"
#include "link/kit_interface.h"
#include "presenter/window_layout.h"
#include "session/programming_session.h"
#include "session/run_estimate.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

std::size_t CommandIndex(TControlId control)
{
    const auto* found = std::find(kCommandControls.begin(), kCommandControls.end(), control);
    return static_cast<std::size_t>(found - kCommandControls.begin());
}

// Runs step; an Exception of type TFailure that leaves it (an interrupt is
// no failure) first sets exitCode to code.
template <typename TFailure = Exception, typename TStep>
void ExitingWith(int& exitCode, int code, TStep&& step)
{
    try {
        step();
    } catch (const TInterrupted&) {
        throw;
    } catch (const TFailure&) {
        exitCode = code;
        throw;
    }
}

} // namespace

std::string MismatchBoxText(const TRunResult& result)
{
    return WithFullStop(StatusText(TStatus::WriteError)) + "\n" + WithFullStop(MismatchText(result));
}

// Holds every other command off while a run is in progress: the command
// controls are disabled and restored afterwards, with the focus, and a
// close asked for meanwhile is carried out from the message loop once the
// run is over and has said how it ended (a box included).
class TMainPresenter::TRunLock {
public:
    explicit TRunLock(TMainPresenter& presenter)
        : FPresenter(presenter), FEnabled(presenter.FEnabled), FKitFlag(presenter.FKit->InterruptFlag()),
          FStop(FKitFlag)
    {
        // The run's own stop, on top of whatever interrupts the kit already.
        FPresenter.FKit->SetInterruptFlag(&FStop);
        FPresenter.FRunStop = &FStop;
        FPresenter.FStopAsked = false;
        FPresenter.FVerifying = false;
        FPresenter.FRunning = true;
        FPresenter.FView.RememberFocus();
        for (const TControlId control : kCommandControls)
            FPresenter.Enable(control, false);
    }
    ~TRunLock()
    {
        FPresenter.FRunStop = nullptr;
        FPresenter.FKit->SetInterruptFlag(FKitFlag);
        for (std::size_t i = 0; i < kCommandControls.size(); ++i)
            FPresenter.Enable(kCommandControls[i], FEnabled[i]);
        FPresenter.FView.RestoreFocus();
        FPresenter.FRunning = false;
        if (FPresenter.FCloseDeferred) {
            // Asked for once the command has said how it ended (its box
            // included): Guarded.
            FPresenter.FCloseDeferred = false;
            FPresenter.FClosePending = true;
        }
    }
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

private:
    TMainPresenter& FPresenter;
    std::array<bool, 5> FEnabled;
    const TInterruptFlag* FKitFlag;
    TInterruptFlag FStop;
};

// The window's side of the session: the status line and the progress bar
// at every step, pending messages at every step and progress call. Once a
// close waits for the run, the status line keeps saying so.
class TMainPresenter::TRunObserver final : public ISessionObserver {
public:
    TRunObserver(TMainPresenter& presenter, bool verify)
        : FPresenter(presenter), FVerify(verify), FEstimate(presenter.FKit->Clock(), verify ? 2 : 1)
    {
    }
    // The title goes back to the window's own, however the run ended.
    ~TRunObserver() override
    {
        if (!FTitle.empty())
            FPresenter.FView.SetTitle(kWindowTitle);
    }
    TRunObserver(const TRunObserver&) = delete;
    TRunObserver& operator=(const TRunObserver&) = delete;

    void StepStarted(TSessionStep step, std::int32_t total) override
    {
        IMainView& view = FPresenter.FView;
        if (step == TSessionStep::Write || step == TSessionStep::Verify) {
            FEstimate.StepStarted(total);
            ShowTitle();
        }
        if (step == TSessionStep::Write) {
            Status(StatusText(TStatus::Writing));
            view.SetProgressMaximum(total);
            view.SetProgress(0);
            view.ShowProgressBar(true);
        } else if (step == TSessionStep::Verify) {
            FPresenter.FVerifying = true;
            Status(StatusText(TStatus::Verifying));
            view.SetProgress(0);
            view.ShowProgressBar(true);
        }
    }
    void Progress(std::int32_t index) override
    {
        FPresenter.FView.SetProgress(index);
        FEstimate.Progress(index);
        ShowTitle();
        FPresenter.FView.ProcessPendingMessages();
    }
    void StepEnded(TSessionStep step) override
    {
        FEstimate.StepEnded();
        // The bar stays up between writing and verifying.
        if (step == TSessionStep::Verify || (step == TSessionStep::Write && !FVerify))
            FPresenter.FView.ShowProgressBar(false);
    }

private:
    // The run's part done and the time left, in the title: it changes only
    // when the text does.
    void ShowTitle()
    {
        std::string title = RunTitle(kWindowTitle, FEstimate);
        if (title == FTitle)
            return;
        FTitle = std::move(title);
        FPresenter.FView.SetTitle(FTitle);
    }

    void Status(const char* text)
    {
        if (!FPresenter.FCloseDeferred)
            FPresenter.SetStatus(text);
        FPresenter.FView.ProcessPendingMessages();
    }

    TMainPresenter& FPresenter;
    bool FVerify;
    TRunEstimate FEstimate;
    std::string FTitle;
};

TMainPresenter::TMainPresenter(IMainView& view, const TKitFactory& kitFactory, TSettingsStore& settings,
                               TWindowStart start)
    : FView(view), FSettings(settings), FStart(std::move(start))
{
    // Closed before its run began, the unattended run programmed nothing.
    if (FStart.mode == TStartMode::Unattended)
        FWriteExit = SignalExitCode(SIGINT);
    for (std::size_t i = 0; i < kCommandControls.size(); ++i)
        FEnabled[i] = LayoutOf(kCommandControls[i]).enabled;
    FKit = kitFactory();
    FImage = std::make_unique<TMemoryStream>();
    FView.SetText(TControlId::lbFileName, {});
    FView.SetText(TControlId::lbFileSize, {});
    SetStatus({});
    ShowProcessor();
    // A kit setting that is no number works with its default: said once.
    const std::vector<std::string> bad = BadKitSettings(FSettings);
    if (!bad.empty() && FStatus.empty()) {
        std::string text = bad.front();
        for (std::size_t k = 1; k < bad.size(); ++k)
            text += "; " + bad[k];
        SetStatus(WithFullStop(text));
    }
    FSession = std::make_unique<TProgrammingSession>(*FKit);
    HintAtTheCheck();
    FVerify = ReadVerifyChoice(FSettings);
    FView.SetChecked(TControlId::cbVerifikace, FVerify);
}

void TMainPresenter::HintAtTheCheck()
{
    using namespace settings_keys;
    // Settings nobody saved: neither the check (Prodleva) nor any end of the
    // window (Verifikace) has written them.
    // Nobody reads it in the unattended run.
    if (FSettings.ReadString(kSetup, kDelay) || FSettings.ReadString(kSetup, kVerify) ||
        FStart.mode == TStartMode::Unattended)
        return;
    if (FKit->Presence() != TChipPresence::Answers || FKit->FlashSize() <= 0 || !FStatus.empty())
        return;
    const TKitSettings kit = ReadKitSettings(FSettings);
    const double runUs = EstimateWriteVerifyUs(FKit->FlashSize(), static_cast<std::uint32_t>(std::max(kit.delay, 0)),
                                               0, FKit->Fast());
    if (runUs > kSlowRunUs)
        SetStatus(kFasterHintText);
}

TMainPresenter::~TMainPresenter()
{
    FSession.reset();
    FKit.reset();
    FImage.reset();
    try {
        WriteVerifyChoice(FSettings, FVerify);
    } catch (const std::exception&) {
        FView.ShowError(std::current_exception());
    }
}

void TMainPresenter::Guarded(void (TMainPresenter::*command)())
{
    // An interrupt is no error: the window is closing, so no box waits for
    // an answer.
    try {
        (this->*command)();
    } catch (const TInterrupted& e) {
        FInterrupted = true;
        FWriteExit = SignalExitCode(e.Signal());
        ShowInterrupted(e);
    } catch (const std::exception&) {
        FView.ShowError(std::current_exception());
    }
    if (FClosePending) {
        FClosePending = false;
        FView.CloseLater();
    }
}

void TMainPresenter::ShowInterrupted(const TInterrupted& interrupt)
{
    // A signal's stop may have nobody to answer a box: the status line says
    // it. The operator who stopped the run learns in a box what it left.
    if (!FStopAsked || FSignalClose) {
        SetStatus(WithFullStop(interrupt.Message()));
        return;
    }
    SetStatus(kStoppedText);
    FView.ProcessPendingMessages();
    FView.ShowMessage(FVerifying ? std::string(kStoppedInVerifyText) : WithFullStop(interrupt.Message()),
                      TMessageIcon::Information);
}

void TMainPresenter::AskToStop()
{
    // A signal's close has nobody to answer: its flag stops the run anyway.
    if (FRunStop == nullptr || FStopAsked || FInStopQuestion || FSignalClose)
        return;
    FInStopQuestion = true;
    bool stop = false;
    try {
        stop = FView.AskYesNo(kStopQuestionText);
    } catch (const std::exception&) {
        FView.ShowError(std::current_exception());
    }
    FInStopQuestion = false;
    // The run may have ended while the box was up.
    if (stop && FRunStop != nullptr) {
        FStopAsked = true;
        FRunStop->Raise();
    }
}

void TMainPresenter::StopRequested()
{
    if (FRunning)
        AskToStop();
}

void TMainPresenter::Enable(TControlId control, bool enabled)
{
    FEnabled[CommandIndex(control)] = enabled;
    FView.EnableControl(control, enabled);
}

void TMainPresenter::SetStatus(const std::string& text)
{
    FStatus = text;
    FView.SetText(TControlId::lbStatus, text);
}

void TMainPresenter::ShowProcessor()
{
    // A chip without a signature is the one the settings name ("Procesor").
    FView.SetText(TControlId::lbProcessor,
                  kProcessorPrefix + FKit->ProcessorName() + (FKit->ChipNamed() ? kChosenSuffix : ""));
    // A name that is no chip is the adapter's or the wiring's doing more
    // often than the chip's: say why it may be and what finds out. A chip
    // that hides its signature has the status line's notice instead; a chip
    // named has no signature to judge.
    const bool hidden = FKit->Presence() == TChipPresence::LockedHidden || FKit->ChipNamed();
    FView.SetHint(TControlId::lbProcessor, hidden ? std::string() : UnknownChipHint(FKit->Signature()));
    const std::string locked = StatusText(TStatus::ProbablyLocked);
    if (hidden)
        SetStatus(locked);
    else if (FStatus == locked)
        SetStatus({});
}

void TMainPresenter::LoadFile(const std::string& path)
{
    auto scratch = std::make_unique<TMemoryStream>();
    try {
        LoadImageFile(path, *scratch);
    } catch (const THexFormatError&) {
        throw;
    } catch (const Exception& e) {
        // The loader names the file; the file system tells why, in Czech.
        if (e.Message() == "Cannot open file " + path)
            throw Exception(WithFullStop(e.Message()) + "\n" + CannotOpenReason(path));
        throw;
    }
    FSession->CheckImage(*scratch);
    FImage = std::move(scratch);
}

void TMainPresenter::ShowLoadedFile(const std::string& path)
{
    FView.SetText(TControlId::lbFileName, kFileNamePrefix + path);
    // The label may show the path cut in its middle.
    FView.SetHint(TControlId::lbFileName, path);
    FView.SetText(TControlId::lbFileSize, kFileSizePrefix + std::to_string(FImage->Size()) + " B");
    FImage->SetPosition(0);
    Enable(TControlId::btnWrite, true);
}

void TMainPresenter::btnOpenClick()
{
    Guarded(&TMainPresenter::OpenCommand);
}

void TMainPresenter::btnWriteClick()
{
    Guarded(&TMainPresenter::WriteCommand);
}

void TMainPresenter::btnResetClick()
{
    Guarded(&TMainPresenter::ResetCommand);
}

void TMainPresenter::btnChipEraseClick()
{
    Guarded(&TMainPresenter::EraseCommand);
}

void TMainPresenter::FormActivate()
{
    Guarded(&TMainPresenter::StartCommand);
}

void TMainPresenter::OpenCommand()
{
    if (FRunning)
        return;
    const std::optional<std::string> fileName = FView.AskFileName();
    if (!fileName)
        return;
    LoadFile(*fileName);
    ShowLoadedFile(*fileName);
}

void TMainPresenter::WriteCommand()
{
    if (FRunning)
        return;
    // Whatever leaves the run unfinished is the port's or the kit's, unless
    // it is named below.
    FWriteExit = kExitPort;
    // No chip answered at start-up: the error box says so, nothing is sent.
    ExitingWith(FWriteExit, kExitWriteError, [this] { FSession->RequireChip(); });
    TRunLock lock(*this);
    TRunObserver observer(*this, FVerify);
    TRunResult result;
    ExitingWith<TImageDoesNotFitErased>(FWriteExit, kExitUsage, [&] { result = FSession->Run(*FImage, FVerify, observer); });
    FWriteExit = result.outcome == TRunOutcome::Mismatch ? kExitWriteError : kExitOk;
    ShowProcessor(); // a locked chip was identified again after its erase
    SetStatus(StatusText(OutcomeStatus(result.outcome)));
    FView.ProcessPendingMessages();
    if (result.outcome == TRunOutcome::Mismatch)
        FView.ShowMessage(MismatchBoxText(result), TMessageIcon::Error);
}

void TMainPresenter::ResetCommand()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Reset(observer);
}

void TMainPresenter::EraseCommand()
{
    if (FRunning)
        return;
    TSilentObserver observer;
    FSession->Erase(observer); // refuses, before anything is sent, when no chip answers
    ShowProcessor();
    SetStatus(kFlashErasedText);
}

void TMainPresenter::cbVerifikaceClick()
{
    if (FRunning)
        return;
    FVerify = !FVerify;
    FView.SetChecked(TControlId::cbVerifikace, FVerify);
}

void TMainPresenter::VerifikaceChanged(bool checked)
{
    if (FRunning) {
        if (checked != FVerify)
            FView.SetChecked(TControlId::cbVerifikace, FVerify);
        return;
    }
    FVerify = checked;
}

void TMainPresenter::StartCommand()
{
    switch (FStart.mode) {
    case TStartMode::Plain:
        return;
    case TStartMode::Settings:
        FView.OpenSettings();
        return;
    case TStartMode::Open:
        LoadFile(FStart.path);
        ShowLoadedFile(FStart.path);
        return;
    case TStartMode::Unattended:
        FWriteExit = kExitUsage;
        LoadFile(FStart.path);
        ShowLoadedFile(FStart.path);
        FView.Click(TControlId::btnWrite);
        FView.Close();
        return;
    }
}

int TMainPresenter::ExitCode() const
{
    return FStart.mode == TStartMode::Unattended ? FWriteExit : kExitOk;
}

TCloseAnswer TMainPresenter::FormCloseQuery()
{
    if (FRunning) {
        if (!FCloseDeferred && !FInStopQuestion) {
            SetStatus(kCloseDeferredText);
            FCloseDeferred = true;
            AskToStop();
        }
        return TCloseAnswer::Keep;
    }
    if (FClosed)
        return TCloseAnswer::AlreadyClosed;
    if (FInCloseNotice)
        return TCloseAnswer::Keep;
    FInCloseNotice = true;
    if (!FSignalClose) {
        try {
            FView.ShowMessage(kCloseNoticeText, TMessageIcon::Information);
        } catch (const std::exception&) {
            FView.ShowError(std::current_exception());
        }
        // The notice holds on every port: the kit drives RST high itself
        // before its port closes, whatever the driver does with the lines
        // at the close.
        if (FKit)
            FKit->HoldResetAtClose(true);
    }
    FInCloseNotice = false;
    FClosed = true;
    return TCloseAnswer::Close;
}

} // namespace kavro
