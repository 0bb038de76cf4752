#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "session/status_texts.h"

namespace kavro {

TConsoleObserver::TConsoleObserver(TCliEnvironment& env, int steps)
    : FEnv(env), FEstimate(env.clock, steps), FSteps(steps)
{
}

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
    if (total > 0)
        FEstimate.StepStarted(total);
}

// One line redrawn in place, only when the shown percentage or time
// changes: the step's bar, then the whole run's time taken and left.
void TConsoleObserver::Progress(std::int32_t index)
{
    if (!FEnv.errIsTerminal || FMaximum <= 0)
        return;
    FEstimate.Progress(index);
    const int percent = static_cast<int>((static_cast<std::int64_t>(index) + 1) * 100 / FMaximum);
    std::string times = ProgressTimes(FEstimate);
    if (percent == FShown && times == FShownTimes)
        return;
    FShown = percent;
    FShownTimes = std::move(times);
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(percent) +
                       " %  " + FShownTimes;
    const std::size_t width = line.size();
    // A shorter line clears what the longer one left.
    line.append(FDrawnWidth > width ? FDrawnWidth - width : 0, ' ');
    FDrawnWidth = width;
    FEnv.err << "\r" << line << std::flush;
    FDrawn = true;
}

void TConsoleObserver::StepEnded(TSessionStep)
{
    FinishBar();
    FEstimate.StepEnded();
    if (FMaximum > 0 && ++FStepsEnded == FSteps && FEnv.errIsTerminal)
        FEnv.err << FinishedText(FEstimate) << "\n" << std::flush;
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
    FDrawnWidth = 0;
}

} // namespace kavro
