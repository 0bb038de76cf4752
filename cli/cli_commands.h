#pragma once
// kavro-cli's commands: the parsed command line, the context a command runs
// in, and the table of commands. Each command lives in its own cli/cmd_*.cpp
// and is one row of kCommands (cli_main.cpp).

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/exception.h"
#include "link/kit_interface.h"
#include "session/kit_config.h"
#include "session/session_observer.h"

namespace kavro {

class TMemoryStream;
class TProgrammingSession;

// A usage error: exit 2 with the message and the usage text.
struct TUsageError {
    std::string message;
};

// Standard output could not be written (a closed pipe, a full disk). Status
// lines are written only between the run's steps, so the run stops there,
// never inside an instruction, and the program exits kExitOutput.
class TOutputError : public Exception {
public:
    TOutputError() : Exception("Standardní výstup nelze zapsat") {}
};

struct TCommandLine {
    TKitOptions kit;
    bool verify = true;
    bool help = false;
    bool version = false;
    bool save = false; // doctor: write the recommended delay
    std::optional<std::int32_t> size;
    std::vector<std::string> positional; // the command and its arguments
    // The production line and the lock bits.
    std::vector<TKitOptions> kits;       // one per --device or --port, in order
    std::optional<int> lockMode;         // --lock MODE
    std::optional<std::string> serial;   // --serial ADDR:BYTES:START[:STEP][:be|le]
    std::optional<std::string> log;      // --log FILE.csv
    std::optional<std::int32_t> count;   // --count N
};

struct TCliContext {
    TCliEnvironment& env;
    const TCommandLine& line;
};

using TCommandFn = int (*)(TCliContext& context);

struct TCommandInfo {
    const char* name;
    std::size_t arguments; // how many arguments it takes after its name
    TCommandFn run;
    const char* argument = "soubor"; // what the argument is, for the usage error
};

// Opens the kit the options name and identifies the chip; reports a port or
// settings failure (or a device without modem lines) on stderr and returns
// nullptr (the command then exits kExitPort). An interrupt raised before or
// during the start-up leaves as TInterrupted.
std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context);

// Prints a message with the full-stop rule on stderr.
void PrintError(TCliContext& context, const std::string& message);
// Prints a line on stdout; raises TOutputError when it cannot be written.
void PrintLine(TCliContext& context, const std::string& text);
// The session's no-chip refusal, on stderr: false when no chip answers (the
// command then exits kExitWriteError).
bool ChipAnswers(TCliContext& context, const TProgrammingSession& session);

// The console observer: status lines on stdout, a progress bar on stderr
// when it is a terminal.
class TConsoleObserver final : public ISessionObserver {
public:
    explicit TConsoleObserver(TCliEnvironment& env);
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
    std::int64_t FMaximum = 0;
    int FShown = -1;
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

// Lock bits after a verified write (cmd_lock.cpp): sets the mode asked by
// --lock, prints "Zámek: N" and returns the exit code.
int LockAfterWrite(TCliContext& context, TLORMAKITInterface& kit);
// Prints "Zámek: N", or that the chip is probably locked, after "Procesor: ".
void PrintLockState(TCliContext& context, TLORMAKITInterface& kit);
// Nothing can be read where no chip answers, and a chip whose lock hides its
// signature also reads as 0xFF everywhere: reports either and returns true.
bool RefuseUnreadableChip(TCliContext& context, TLORMAKITInterface& kit);
// Loads a BIN or HEX file; reports a failure and returns false.
bool LoadCliImage(TCliContext& context, const std::string& path, TMemoryStream& image);
// Saves bytes as Intel HEX when the name ends in .hex (any case), raw
// otherwise; reports a failure and returns false.
bool SaveCliImage(TCliContext& context, const std::string& path, const TMemoryStream& data);

} // namespace kavro
