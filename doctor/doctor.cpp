#include "doctor/doctor.h"

#include <algorithm>
#include <memory>

#include "core/clock.h"
#include "doctor/delay_search.h"
#include "doctor/estimate.h"
#include "doctor/fast_proof.h"
#include "doctor/port_facts.h"
#include "link/serial_port.h"
#include "session/programming_mode.h"

namespace kavro {

namespace {

using doctor::TLadderStep;

constexpr std::uint32_t kMinimumDelayUs = 3; // SCK phases of 8 periods of a 3 MHz crystal, with margin
constexpr std::uint32_t kDelayMargin = 2;
// The margin on the read wait found: an adapter's refresh of its cached
// modem status follows the USB frames of its host, whose timing drifts with
// the host's load and the other devices on the bus; a quarter more than the
// shortest wait that read a page right covers that spread, at a quarter of
// the cost the old doubling had.
constexpr std::uint32_t kReadWaitMarginPercent = 25;
constexpr std::uint32_t kIdleSignature = kIdleLineSignature;   // CTS never on: MISO reads 1
constexpr std::uint32_t kStuckSignature = kStuckLineSignature; // CTS always on: MISO reads 0

// The likely causes of an answer that names no chip.
struct TSymptom {
    std::uint32_t signature;
    const char* cause;
};

constexpr TSymptom kSymptoms[] = {
    {kIdleSignature, "procesor neodpovídá: chybí napájení nebo krystal, vadný kabel, nebo adaptér neposílá break "
                     "(hodiny SCK)"},
    {kStuckSignature, "linka CTS je stále zapnutá: adaptér CDC-ACM, který CTS nečte, nebo zkrat na lince dat "
                      "z procesoru"},
};

// A chip that answers Programming Enable but whose lock bits hide its
// signature: no cable or supply fault, and no delay reads it.
constexpr char kLockedCause[] = "procesor odpovídá, ale podpis skrývá: je zřejmě uzamčen (zámek 3 nebo 4); "
                                "číst jej nelze, smazání (kavro-cli erase) zámek zruší";

constexpr char kUnknownCause[] = "neznámý nebo posunutý podpis: Prodleva je pro tento adaptér příliš krátká "
                                 "(CTS z mezipaměti, opožděné linky), nebo rušení na kabelu";

const char* CauseOf(std::uint32_t signature)
{
    const auto known = std::find_if(std::begin(kSymptoms), std::end(kSymptoms),
                                    [&](const TSymptom& s) { return s.signature == signature; });
    return known != std::end(kSymptoms) ? known->cause : kUnknownCause;
}

void ReportSymptom(const TLadderStep& step, IDoctorReport& report)
{
    const std::uint32_t signature = step.signatures[0];
    report.Line("Procesor: " + ProcessorNameFor(signature));
    const char* cause = doctor::LooksLocked(step) ? kLockedCause : CauseOf(signature);
    report.Line(std::string("Pravděpodobná příčina: ") + cause);
    report.Line("Žádná Prodleva nečetla spolehlivě: doporučení nelze dát");
}

// The delay search on the opened port, up to the recommendation; the port
// is closed again when it ends. What a bit costs goes to cost.
void SearchDelays(std::unique_ptr<TSPort> port, IClock& clock, const TDoctorOptions& options,
                  IDoctorReport& report, TDoctorResult& result, doctor::TRunCost& cost)
{
    result.verdict = TDoctorVerdict::NoChip;
    // Lines with a bit-bang stream of their own send whole instructions:
    // their line cost is no part of a bit's.
    IIspTransport& transport = port->Transport(clock);
    const double bitOpCostUs = transport.PacesWaits() ? 0 : result.lineCost.medianUs;
    TLORMAKITInterface chip(std::move(port), DoctorDelayLadder()[0], clock);
    chip.SetInterruptFlag(options.interrupt);
    // Each step of the ladder enters programming mode; an interrupt or a
    // report that cannot be written still lets the processor run.
    TProgrammingMode programming(chip);
    const doctor::TLadderOutcome ladder = doctor::ClimbLadder(chip, report);
    const std::uint32_t signature = ladder.first.signatures[0];
    result.processorName = ProcessorNameFor(signature);
    if (!ladder.smallestGood) {
        programming.Leave();
        ReportSymptom(ladder.first, report);
        return;
    }
    const std::optional<doctor::TSplitWait> split =
        doctor::MeasureReadWait(chip, *ladder.smallestGood, signature, report);
    programming.Leave();
    report.Line("Procesor: " + result.processorName);
    result.verdict = TDoctorVerdict::Ready;
    result.delayUs = RecommendedDelay(split ? split->phaseUs : *ladder.smallestGood);
    result.readDelayUs = split ? RecommendedReadDelay(split->readUs) : 0;
    cost.opCostUs = bitOpCostUs;
    if (transport.PacesWaits()) {
        // The estimate at the recommended phase on the measured clock.
        chip.SetDelay(*result.delayUs);
        cost.pacedByteUs = transport.ExchangeUs(256) / 256.0;
    }
}

// A chip named because it has no serial signature (the AT89S8252/S53): its
// Programming Enable answers nothing and an empty socket reads as it does,
// so no delay can be read from it. It is taken as named, as the programs
// take it, and nothing is measured or recommended.
void ReportNamedChip(const TChipDescriptor& chip, IDoctorReport& report, TDoctorResult& result)
{
    result.verdict = TDoctorVerdict::Unchecked;
    result.processorName = std::string(chip.name);
    report.Line("Procesor: " + result.processorName + " (zvolen)");
    report.Line("Procesor " + result.processorName +
                " nemá sériový podpis a na povolení programování neodpovídá: zda v sadě je a která Prodleva mu "
                "stačí, nelze zjistit");
    report.Line("Doporučení nelze dát: každý zápis se u něj ověřuje čtením, Prodleva je nejméně " +
                std::to_string(chip.minBitPhaseUs) + " µs");
}

// The checks up to the recommendation, on the port opened here and closed
// again before the fast mode is tried; what a bit costs through cost.
TDoctorResult Check(TSettingsStore& settings, IClock& clock, const TKitOptions& kit, const TDoctorOptions& options,
                    IDoctorReport& report, doctor::TRunCost& cost)
{
    TDoctorResult result;
    const TKitConfig config = ResolveKitConfig(settings, kit);
    doctor::ReportDevice(config, options.sysfsRoot, report);
    std::unique_ptr<TSPort> port = doctor::OpenCheckedPort(config, clock, kit, options, report, result);
    const TChipDescriptor* named = FindChipNamed(config.chip);
    if (port && named != nullptr && named->identifiedBy == TIdentifiedBy::UserNaming)
        ReportNamedChip(*named, report, result);
    else if (port)
        SearchDelays(std::move(port), clock, options, report, result, cost);
    return result;
}

} // namespace

std::string UnknownChipHint(std::uint32_t signature)
{
    if (ChipPresenceOf(false, signature) == TChipPresence::Answers)
        return {};
    std::string cause = CauseOf(signature);
    if (cause[0] >= 'a' && cause[0] <= 'z') // the causes begin with an ASCII letter
        cause[0] = static_cast<char>(cause[0] - 'a' + 'A');
    return cause + ".\nPříčinu zjistí příkaz kavro-cli doctor.";
}

std::uint32_t RecommendedDelay(std::uint32_t smallestGoodUs)
{
    return std::max(kMinimumDelayUs, smallestGoodUs * kDelayMargin);
}

std::uint32_t RecommendedReadDelay(std::uint32_t smallestGoodUs)
{
    return (smallestGoodUs * (100 + kReadWaitMarginPercent) + 99) / 100;
}

TDoctorResult RunDoctor(TSettingsStore& settings, IClock& clock, const TKitOptions& kit,
                        const TDoctorOptions& options, IDoctorReport& report)
{
    doctor::TRunCost cost;
    TDoctorResult result = Check(settings, clock, kit, options, report, cost);
    if (result.verdict != TDoctorVerdict::Ready)
        return result;
    result.fastAvailable = FastModeFor(result.processorName);
    if (result.fastAvailable)
        result.fastProven = ProveFastMode(ResolveKitConfig(settings, kit), clock, kit.openers,
                                          {*result.delayUs, result.readDelayUs.value_or(0)}, options.interrupt,
                                          report);
    doctor::ReportRecommendation(result, cost, report);
    return result;
}

} // namespace kavro
