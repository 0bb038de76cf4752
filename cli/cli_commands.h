#pragma once
// kavro-cli's commands: the context a command runs in, the steps they share
// and the commands themselves. Each command lives in a cli/cmd_*.cpp and is
// one row of the command table (command_table.cpp).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "link/kit_interface.h"
#include "production/production.h"
#include "session/kit_config.h"
#include "session/run_estimate.h"
#include "session/session_observer.h"

namespace kavro {

class IClock;
class TFileReplacement;
class TMemoryStream;
class TProgrammingSession;

// Standard output could not be written (a closed pipe, a full disk). Status
// lines are written only between the run's steps, so the run stops there,
// never inside an instruction, and the program exits kExitOutput.
class TOutputError : public Exception {
public:
    TOutputError() : Exception("Standardní výstup nelze zapsat") {}
};

struct TCliContext {
    TCliEnvironment& env;
    const TCommandLine& line;
};

// A command's own refusal or failure: the message on stderr (with the
// full-stop rule) and the command's exit code.
class TCommandFailure : public Exception {
public:
    TCommandFailure(const std::string& message, int exitCode) : Exception(message), FExitCode(exitCode) {}
    int ExitCode() const { return FExitCode; }

private:
    int FExitCode;
};

// Runs step; an Exception leaving it (other than an interrupt, a standard
// output that cannot be written or a TCommandFailure) becomes a
// TCommandFailure with exitCode.
template <typename TStep>
decltype(auto) FailingWith(int exitCode, TStep&& step);

// What a command needs of the chip before it starts.
enum class TChipNeed : unsigned char {
    Nothing,  // the kit alone
    Answers,  // refused when no chip answers
    Readable, // refused also when the lock hides the signature: such a chip
              // reads as 0xFF everywhere
};

// The command's own part, on the opened kit; returns the exit code.
using TKitCommand = std::function<int(TLORMAKITInterface& kit, TProgrammingSession& session)>;

// The steps every command on the kit shares: opens the kit (kExitPort when
// it cannot), refuses a chip that does not meet need (kExitWriteError), then
// runs command and returns its exit code.
int RunOnKit(TCliContext& context, TChipNeed need, const TKitCommand& command);
// Who tells a device whose lines do not work as a serial port's (no modem
// lines, a line operation it cannot do).
enum class TLineCheck : unsigned char {
    AtOpen,   // the runner, before the command starts
    ByCaller, // the caller, as it goes (the production line, kit by kit)
};

// Opens the kit options name on clock and identifies the chip; reports a
// port or settings failure (and with AtOpen lines that do not work) on
// stderr and returns nullptr. An interrupt raised before or during the
// start-up leaves as TInterrupted.
std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context, const TKitOptions& options, IClock& clock,
                                               TLineCheck check = TLineCheck::AtOpen);


// Prints a message with the full-stop rule on stderr.
void PrintError(TCliContext& context, const std::string& message);
// Prints a line on stdout; raises TOutputError when it cannot be written.
// Every line kavro-cli writes on stdout goes through it.
void PrintLine(TCliEnvironment& env, const std::string& text);
void PrintLine(TCliContext& context, const std::string& text);
// Raises TCommandFailure(kExitWriteError) when the chip does not meet need:
// the session's no-chip refusal, or that a locked chip cannot be read.
void RequireChip(const TProgrammingSession& session, TChipNeed need);

// The console observer: status lines on stdout, a progress bar on stderr
// when it is a terminal.
class TConsoleObserver final : public ISessionObserver {
public:
    // steps: how many steps over the image's bytes the run makes (2 for a
    // write with its verify), for one estimate of the time left over all.
    explicit TConsoleObserver(TCliEnvironment& env, int steps = 1);
    ~TConsoleObserver() override;
    TConsoleObserver(const TConsoleObserver&) = delete;
    TConsoleObserver& operator=(const TConsoleObserver&) = delete;

    void StepStarted(TSessionStep step, std::int32_t total) override;
    void Progress(std::int32_t index) override;
    void StepEnded(TSessionStep step) override;
    // A status line (ends the bar first).
    void Status(const std::string& text);

private:
    void FinishBar();

    TCliEnvironment& FEnv;
    TRunEstimate FEstimate;
    int FSteps;
    int FStepsEnded = 0;
    std::int64_t FMaximum = 0;
    int FShown = -1;
    std::string FShownTimes;
    std::size_t FDrawnWidth = 0;
    bool FDrawn = false;
};

// The commands.
int CommandIdentify(TCliContext& context);
int CommandWrite(TCliContext& context);
int CommandErase(TCliContext& context);
int CommandReset(TCliContext& context);
int CommandRead(TCliContext& context);
int CommandLock(TCliContext& context);
int CommandVerify(TCliContext& context);
int CommandBlank(TCliContext& context);
int CommandProduce(TCliContext& context);
int CommandEepromRead(TCliContext& context);
int CommandEepromWrite(TCliContext& context);
int CommandDoctor(TCliContext& context);
int CommandPorts(TCliContext& context);

// Lock bits after a verified write (cmd_lock.cpp): sets the mode of the
// command line, prints "Zámek: N" and returns the exit code.
int LockAfterWrite(TCliContext& context, TLORMAKITInterface& kit, TProgrammingSession& session);
// Prints "Zámek: N", or that the chip is probably locked, after "Procesor: ".
void PrintLockState(TCliContext& context, TLORMAKITInterface& kit, TProgrammingSession& session);
// How many flash bytes read and blank look at: --size, else the chip's
// flash; raises TCommandFailure(kExitUsage) for an unknown chip without
// --size.
std::int32_t FlashCount(TCliContext& context, const TLORMAKITInterface& kit);
// A chip whose lock hides its signature: raises TCommandFailure
// (kExitWriteError) saying that it is probably locked, that what is asked
// (what) cannot be done, and that an erase clears the lock.
void RequireUnlocked(const TProgrammingSession& session, const std::string& what);
// A count of bytes beyond the chip's flash (the chip would read its flash
// again from 0): raises TCommandFailure(kExitUsage), as read and blank refuse
// it.
void RequireWithinFlash(const TLORMAKITInterface& kit, std::int32_t count);
// Reports a file that could not be loaded: the loader's message and, for a
// file that cannot be opened, a second line that says why (missing, a
// folder, or no right to read it).
void PrintLoadError(TCliContext& context, const std::string& path, const Exception& error);
// Loads a BIN or HEX file; reports a failure (a HEX file's with the line and
// the reason) and returns false.
bool LoadCliImage(TCliContext& context, const std::string& path, TMemoryStream& image);
// The name of standard output as a file argument.
inline constexpr char kStandardOutputName[] = "-";
// Where read and eeprom-read save: the replacement of the file (created
// before the long read, so that a name that cannot be written is known at
// once), or nullptr for standard output ("-"). Raises TCommandFailure
// (kExitUsage) for a device, a pipe or a folder, or a name that cannot be
// written.
std::unique_ptr<TFileReplacement> PrepareCliOutput(const std::string& path);
// Saves bytes as Intel HEX when the name ends in .hex (any case), raw
// otherwise: into output, replacing the file in one step once complete and
// flushed, or on standard output when output is nullptr. Reports a failure
// and returns false, an earlier file then whole.
bool SaveCliImage(TCliContext& context, const std::string& path, const TMemoryStream& data,
                  TFileReplacement* output);
// The line that tells what was saved: on stdout, or on stderr when the bytes
// went there.
void PrintSaved(TCliContext& context, const std::string& path, const std::string& text);

template <typename TStep>
decltype(auto) FailingWith(int exitCode, TStep&& step)
{
    try {
        return step();
    } catch (const TInterrupted&) {
        throw;
    } catch (const TOutputError&) {
        throw;
    } catch (const TCommandFailure&) {
        throw;
    } catch (const Exception& e) {
        throw TCommandFailure(e.Message(), exitCode);
    }
}

} // namespace kavro
