#include "doctor/estimate.h"

#include <algorithm>

#include "doctor/doctor_text.h"
#include "link/bitbang_flash_writer.h"

namespace kavro::doctor {

namespace {

std::string Seconds(double us)
{
    return Decimal(us / 1e6, 1) + " s";
}

// The reads' share of a full write and verify beyond what the lines do
// anyway. A read comes the read wait after the edge that shifted its bit,
// and what passed since that edge counts: in the default mode a phase
// (every bit of both instructions of a byte is read), in fast mode the low
// phase, the rising edge's line operation and the high phase (the verify's
// 8 bits a byte).
double ReadWaitUs(std::int32_t bytes, std::uint32_t delayUs, std::uint32_t readDelayUs, double opCostUs, bool fast)
{
    const double passed = fast ? 2.0 * delayUs + opCostUs : delayUs;
    const double beyond = std::max(0.0, readDelayUs - passed);
    return bytes * (fast ? 8.0 : 64.0) * beyond;
}

} // namespace

void ReportRecommendation(TDoctorResult& result, const TRunCost& cost, IDoctorReport& report)
{
    const std::string& name = result.processorName;
    const std::uint32_t delayUs = *result.delayUs;
    const std::uint32_t readDelayUs = *result.readDelayUs;
    report.Line("Doporučené nastavení: Prodleva=" + std::to_string(delayUs));
    if (readDelayUs > 0)
        report.Line("Doporučené nastavení: ProdlevaCteni=" + std::to_string(readDelayUs));
    if (result.fastProven)
        report.Line("Doporučené nastavení: Rychle=1");
    const std::int32_t bytes = FlashSizeFor(name);
    const auto estimate = [&](bool fast) {
        if (cost.pacedByteUs)
            return EstimatePacedWriteVerifyUs(bytes, *cost.pacedByteUs, fast);
        return EstimateWriteVerifyUs(bytes, delayUs, cost.opCostUs, fast) +
               ReadWaitUs(bytes, delayUs, readDelayUs, cost.opCostUs, fast);
    };
    result.defaultEstimateUs = estimate(false);
    std::string line = "Odhad zápisu a verifikace celé paměti " + name + " (" + std::to_string(bytes) +
                       " B): běžný režim " + Seconds(result.defaultEstimateUs);
    if (FastModeFor(name)) {
        result.fastEstimateUs = estimate(true);
        line += ", rychlý režim (Rychle=1) " + Seconds(result.fastEstimateUs);
    } else {
        line += ", rychlý režim pro " + name + " není";
    }
    report.Line(line);
}

} // namespace kavro::doctor
