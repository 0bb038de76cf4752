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
#include "link/kit_interface.h"
#include "session/session_observer.h"

namespace kavro {

class TMemoryStream;
class TProgrammingSession;

// A usage error: exit 2 with the message and the usage text.
struct TUsageError {
    std::string message;
};

struct TCommandLine {
    TKitOptions kit;
    bool verify = true;
    bool help = false;
    bool version = false;
    bool save = false; // doctor: write the recommended delay
    std::optional<std::int32_t> size;
    std::vector<std::string> positional; // the command and its arguments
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
};

// Opens the kit the options name and identifies the chip; reports a port or
// settings failure on stderr and returns nullptr (the command then exits
// kExitPort).
std::unique_ptr<TLORMAKITInterface> OpenCliKit(TCliContext& context);

// Prints a message with the full-stop rule on stderr.
void PrintError(TCliContext& context, const std::string& message);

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
int CommandDoctor(TCliContext& context);

} // namespace kavro
