#pragma once
// The doctor's last lines: the recommended settings and the estimated time
// of a full write and verify in each mode.

#include <optional>

#include "doctor/doctor.h"

namespace kavro::doctor {

// What the estimate rests on: a line operation's cost within a bit, and,
// for a transport that paces its waits itself, what a byte takes to clock
// at the recommended Prodleva and the measured sample clock (nullopt: the
// serial path's estimate).
struct TRunCost {
    double opCostUs = 0;
    std::optional<double> pacedByteUs;
};

// Reports the recommendation of a ready result and stores its estimates.
void ReportRecommendation(TDoctorResult& result, const TRunCost& cost, IDoctorReport& report);

} // namespace kavro::doctor
