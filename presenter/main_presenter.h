#pragma once
// TMainPresenter: everything the operator's window does, free of any
// toolkit. It owns the kit interface, the image and the session; it runs
// the commands of the window's buttons, holds every other command off
// while a run is in progress, says in the labels what happened and decides
// when the window may close. The Qt and the Win32 TMainForm build the
// controls (window_layout.h), implement IMainView and forward their events
// here.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "presenter/main_view.h"
#include "presenter/window_texts.h"
#include "session/session_observer.h"
#include "presenter/window_start.h"

namespace kavro {

class TInterruptFlag;
class TInterrupted;
class TLORMAKITInterface;
class TMemoryStream;
class TProgrammingSession;
class TSettingsStore;
struct TRunResult;

// Creates the kit interface when the window is built: it opens the port and
// identifies the chip, raising Exception when it cannot.
using TKitFactory = std::function<std::unique_ptr<TLORMAKITInterface>()>;

// A full run at the settings longer than this is slow: the first start
// then points at the settings window's check (kFasterHintText).
inline constexpr double kSlowRunUs = 60e6;

// What the window does with a request to close it.
enum class TCloseAnswer : unsigned char {
    Close,         // the close notice was shown: close now
    Keep,          // a run or the notice is in progress: stay open
    AlreadyClosed, // closed before: nothing more to do
};

// The error box after a read-back that differs: "Chyba zápisu" and where
// the chip differs from the file, as kavro-cli reports it.
std::string MismatchBoxText(const TRunResult& result);

class TMainPresenter {
public:
    // Opens the kit (its Exception leaves the constructor), clears the
    // labels, names the chip and reads the verify choice. view, settings
    // must outlive the presenter.
    TMainPresenter(IMainView& view, const TKitFactory& kitFactory, TSettingsStore& settings, TWindowStart start);
    // Closes the kit and writes the verify choice.
    ~TMainPresenter();

    TMainPresenter(const TMainPresenter&) = delete;
    TMainPresenter& operator=(const TMainPresenter&) = delete;

    // The controls' commands. Each runs inside the guard: an exception goes
    // to the application's error box, an interrupt to the status line.
    void btnOpenClick();
    void btnWriteClick();
    void btnResetClick();
    void btnChipEraseClick();
    // The check box was pressed: its mark turns, unless a run is in progress.
    void cbVerifikaceClick();
    // The check box turned itself (a toolkit whose box does): taken, or
    // turned back during a run.
    void VerifikaceChanged(bool checked);
    // The window's first activation: the command line's request.
    void FormActivate();
    // Escape: during a run, asks whether to stop it; "Ano" stops it at its
    // next instruction, with the processor released. Nothing otherwise.
    void StopRequested();
    // The window is asked to close. During a run the operator is asked
    // whether to stop it; either way the window closes once it is over.
    TCloseAnswer FormCloseQuery();
    // A signal asked the program to end: the next close shows no notice.
    void CloseForSignal() { FSignalClose = true; }

    // Loads a file into a scratch image and takes it only when it is
    // accepted: a rejected file leaves image, labels and btnWrite as they
    // were. Raises the loader's Exception.
    void LoadFile(const std::string& path);
    // File labels after a successful load; image position 0; btnWrite on.
    void ShowLoadedFile(const std::string& path);

    bool Running() const { return FRunning; }
    bool Closed() const { return FClosed; }
    // Whether a command was cut short by the interrupt flag.
    bool Interrupted() const { return FInterrupted; }
    bool Verify() const { return FVerify; }
    // What the program ends with (core/exit_codes.h): after the unattended
    // run, the outcome of its last write as kavro-cli's write would end
    // (kExitUsage while no file could be loaded); kExitOk for every other
    // start.
    int ExitCode() const;
    TMemoryStream& Image() { return *FImage; }

private:
    class TRunLock;
    class TRunObserver;

    void Guarded(void (TMainPresenter::*command)());
    void OpenCommand();
    void WriteCommand();
    void ResetCommand();
    void EraseCommand();
    void StartCommand();
    void Enable(TControlId control, bool enabled);
    void SetStatus(const std::string& text);
    // "Procesor: " and the chip's name, its tool tip, and the locked chip's
    // notice in the status line, from what the kit identified last.
    void ShowProcessor();
    // The hint at the settings window's check, where it applies.
    void HintAtTheCheck();
    // The stop question, once per run and never twice at a time.
    void AskToStop();
    // The status line (and for the operator's stop, the box) after a run
    // the interrupt flag cut short.
    void ShowInterrupted(const TInterrupted& interrupt);

    IMainView& FView;
    TSettingsStore& FSettings;
    TWindowStart FStart;
    std::unique_ptr<TLORMAKITInterface> FKit;
    std::unique_ptr<TMemoryStream> FImage;
    std::unique_ptr<TProgrammingSession> FSession;
    std::string FStatus;
    std::array<bool, 5> FEnabled{}; // the command controls, in kCommandControls' order
    bool FVerify = true;

    bool FRunning = false;
    bool FCloseDeferred = false;
    bool FClosePending = false; // a close waited for the run that ended
    bool FInCloseNotice = false;
    bool FClosed = false;
    bool FSignalClose = false;
    bool FInterrupted = false;
    TInterruptFlag* FRunStop = nullptr; // the running run's own stop
    bool FStopAsked = false;            // the operator stopped the run
    bool FInStopQuestion = false;
    bool FVerifying = false;            // the run is in its verify step
    int FWriteExit = 0; // the last write's exit code (kExitOk before any)
};

} // namespace kavro
