#include "doctor/delay_search.h"

#include <algorithm>
#include <vector>

#include "core/memory_stream.h"
#include "doctor/doctor_text.h"

namespace kavro {

namespace {

// Slowest first: a cached-CTS adapter needs about its refresh period (1 ms),
// a fresh one reads down to the chip's own limit.
constexpr std::uint32_t kLadder[] = {1000, 300, 100, 30, 10, 3};
// When the first delay does not read reliably: slower ones, for adapters
// whose CTS is refreshed even less often, the first that reads is taken.
constexpr std::uint32_t kSlowLadder[] = {2000, 5000, 10000};
// The read wait is searched to about a fiftieth of itself (at least 4 us).
constexpr std::uint32_t kReadWaitStepUs = 4;
constexpr std::uint32_t kReadWaitSteps = 50;
// Instructions of the re-check: as many read bits as a page read's 256
// answer bytes, at 32 read bits an instruction.
constexpr std::int32_t kRecheckReads = 256 * 8 / 32;

} // namespace

std::span<const std::uint32_t> DoctorDelayLadder()
{
    return kLadder;
}

namespace doctor {

namespace {

TLadderStep ReadAt(TLORMAKITInterface& kit, std::uint32_t delayUs, std::optional<std::uint32_t> expected,
                   std::uint32_t readDelayUs = 0)
{
    TLadderStep step;
    step.delayUs = delayUs;
    kit.SetDelay(delayUs);
    kit.SetReadDelay(readDelayUs);
    kit.ProgrammingEnable();
    step.enableAnswer = kit.LastEnableAnswer();
    for (std::uint32_t& signature : step.signatures)
        signature = kit.Identify();
    const std::uint32_t first = step.signatures[0];
    const bool stable = std::all_of(step.signatures.begin(), step.signatures.end(),
                                    [&](std::uint32_t s) { return s == first; });
    const bool answered = step.enableAnswer == kEnableAnswer;
    step.good = answered && stable && ChipPresenceOf(answered, first) == TChipPresence::Answers &&
                expected.value_or(first) == first;
    return step;
}

std::string StepLine(const TLadderStep& step)
{
    std::string line = "Prodleva " + std::to_string(step.delayUs) + " µs: povolení programování " +
                       Hex8(step.enableAnswer) + ", podpis";
    for (const std::uint32_t signature : step.signatures)
        line += " " + Hex24(signature);
    line += " (" + ProcessorNameFor(step.signatures[0]) + ")";
    line += step.good ? ": v pořádku" : ": chybně";
    return line;
}

std::string SplitLine(const TLadderStep& step, std::uint32_t readUs)
{
    return "Fáze hodin " + std::to_string(step.delayUs) + " µs, čekání před čtením " + std::to_string(readUs) +
           " µs: " + (step.good ? "v pořádku" : "chybně");
}

// The first bytes of the flash read at the read wait.
std::vector<std::uint8_t> FlashAt(TLORMAKITInterface& kit, std::uint32_t readUs)
{
    kit.SetReadDelay(readUs);
    kit.ProgrammingEnable();
    TMemoryStream flash;
    kit.ReadFlash(flash, kRecheckReads, {});
    return flash.Bytes();
}

// A few reads can pass by luck: a wait a little short of the adapter's
// refresh fails only for the bits whose edge came just after a refresh. As
// many read bits as a page read of 256 bytes has meet every such alignment:
// the signature read back that often, and the flash's first bytes read at
// the wait and compared with the same bytes read at a wait known to be long
// enough (`referenceUs`). The default mode reads every bit of an
// instruction, 32 of them.
bool ReadsAPageAt(TLORMAKITInterface& kit, std::uint32_t phaseUs, std::uint32_t readUs, std::uint32_t referenceUs,
                  std::uint32_t expected, IDoctorReport& report)
{
    kit.SetDelay(phaseUs);
    kit.SetReadDelay(readUs);
    kit.ProgrammingEnable();
    bool good = kit.LastEnableAnswer() == kEnableAnswer;
    for (std::int32_t k = 0; good && k < kRecheckReads; k += 3)
        good = kit.Identify() == expected;
    good = good && FlashAt(kit, readUs) == FlashAt(kit, referenceUs);
    report.Line("Ověření čtením celé stránky, fáze hodin " + std::to_string(phaseUs) + " µs, čekání před čtením " +
                std::to_string(readUs) + " µs: " + (good ? "v pořádku" : "chybně"));
    return good;
}

// The read wait between the last wait that read wrong and the first that
// read well: halved until the step is fine, then re-checked with a page's
// worth of reads, moving up while that fails.
std::uint32_t FineReadWait(TLORMAKITInterface& kit, std::uint32_t phaseUs, std::uint32_t failingUs,
                           std::uint32_t passingUs, std::uint32_t expected, IDoctorReport& report)
{
    const std::uint32_t longUs = passingUs;
    while (passingUs - failingUs > std::max(kReadWaitStepUs, passingUs / kReadWaitSteps)) {
        const std::uint32_t wait = failingUs + (passingUs - failingUs) / 2;
        const TLadderStep step = ReadAt(kit, phaseUs, expected, wait);
        report.Line(SplitLine(step, wait));
        (step.good ? passingUs : failingUs) = wait;
    }
    while (passingUs < longUs && !ReadsAPageAt(kit, phaseUs, passingUs, 2 * longUs, expected, report))
        passingUs = std::min(longUs, passingUs + std::max(kReadWaitStepUs, passingUs / kReadWaitSteps * 4));
    return passingUs;
}

// Slower delays after the first one read wrong, for adapters whose CTS is
// refreshed even less often: the first that reads.
std::optional<TLadderStep> SlowerDelay(TLORMAKITInterface& kit, IDoctorReport& report)
{
    for (const std::uint32_t delay : kSlowLadder) {
        // Which clock phase the chip answers in was judged at the first
        // delay, where it read wrong: judged again at this one.
        kit.SetDelay(delay);
        kit.Reidentify();
        const TLadderStep step = ReadAt(kit, delay, std::nullopt);
        report.Line(StepLine(step));
        if (step.good)
            return step;
    }
    return std::nullopt;
}

// The smallest phase that reads with reads waiting `longUs`.
std::optional<std::uint32_t> SmallestPhase(TLORMAKITInterface& kit, std::uint32_t longUs, std::uint32_t expected,
                                           IDoctorReport& report)
{
    std::optional<std::uint32_t> phase;
    for (const std::uint32_t delay : kLadder) {
        if (delay >= longUs)
            continue;
        const TLadderStep step = ReadAt(kit, delay, expected, longUs);
        report.Line(SplitLine(step, longUs));
        if (!step.good)
            break;
        phase = delay;
    }
    return phase;
}

} // namespace

bool LooksLocked(const TLadderStep& step)
{
    return ChipPresenceOf(step.enableAnswer == kEnableAnswer, step.signatures[0]) == TChipPresence::LockedHidden;
}

TLadderOutcome ClimbLadder(TLORMAKITInterface& kit, IDoctorReport& report)
{
    std::optional<TLadderStep> first;
    std::optional<std::uint32_t> smallestGood;
    for (const std::uint32_t delay : kLadder) {
        const TLadderStep step = ReadAt(kit, delay, first ? std::optional(first->signatures[0]) : std::nullopt);
        report.Line(StepLine(step));
        if (!first)
            first = step;
        if (!step.good)
            break;
        smallestGood = delay;
    }
    // A locked chip reads the same at every delay.
    if (!smallestGood && !LooksLocked(*first)) {
        if (const std::optional<TLadderStep> slower = SlowerDelay(kit, report)) {
            first = slower;
            smallestGood = slower->delayUs;
        }
    }
    return {*first, smallestGood};
}

std::optional<TSplitWait> MeasureReadWait(TLORMAKITInterface& kit, std::uint32_t longUs, std::uint32_t expected,
                                          IDoctorReport& report)
{
    const std::optional<std::uint32_t> phase = SmallestPhase(kit, longUs, expected, report);
    if (!phase)
        return std::nullopt;
    TSplitWait split{*phase, longUs};
    std::optional<std::uint32_t> failing;
    for (const std::uint32_t wait : kLadder) {
        if (wait >= longUs)
            continue;
        const TLadderStep step = ReadAt(kit, *phase, expected, wait);
        report.Line(SplitLine(step, wait));
        if (!step.good) {
            failing = wait;
            break;
        }
        split.readUs = wait;
    }
    if (failing)
        split.readUs = FineReadWait(kit, *phase, *failing, split.readUs, expected, report);
    return split;
}

} // namespace doctor

} // namespace kavro
