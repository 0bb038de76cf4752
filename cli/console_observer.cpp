#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "session/status_texts.h"

namespace kavro {

TConsoleObserver::TConsoleObserver(TCliEnvironment& env) : FEnv(env) {}

TConsoleObserver::~TConsoleObserver()
{
    FinishBar();
}

void TConsoleObserver::StepStarted(TSessionStep step, std::int32_t total)
{
    if (step == TSessionStep::Write)
        Status(StatusText(TStatus::Writing));
    else if (step == TSessionStep::Verify)
        Status(StatusText(TStatus::Verifying));
    FinishBar();
    FMaximum = total;
    FShown = -1;
}

// One line redrawn in place, only when the shown percentage changes.
void TConsoleObserver::Progress(std::int32_t index)
{
    if (!FEnv.errIsTerminal || FMaximum <= 0)
        return;
    const int percent = static_cast<int>((static_cast<std::int64_t>(index) + 1) * 100 / FMaximum);
    if (percent == FShown)
        return;
    FShown = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    FEnv.err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent << " %" << std::flush;
    FDrawn = true;
}

void TConsoleObserver::StepEnded(TSessionStep)
{
    FinishBar();
}

// A status line nobody can read any more stops the run between two
// instructions, rather than a SIGPIPE in the middle of one.
void TConsoleObserver::Status(const std::string& text)
{
    FinishBar();
    PrintLine(FEnv, text);
}

void TConsoleObserver::FinishBar()
{
    if (FDrawn)
        FEnv.err << "\n" << std::flush;
    FDrawn = false;
}

} // namespace kavro
