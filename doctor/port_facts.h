#pragma once
// The doctor's first steps, before any chip is asked: the device the
// settings name, its driver and USB facts, whether every line operation
// works and what one costs.

#include <memory>
#include <string>

#include "doctor/doctor.h"

namespace kavro {
class IClock;
class TSPort;
} // namespace kavro

namespace kavro::doctor {

// The device line, then on Linux the driver, its USB ids and what is known
// about it, and an FTDI adapter's bit-bang behind the tty.
void ReportDevice(const TKitConfig& config, const std::string& sysfsRoot, IDoctorReport& report);

// Opens the port, reports a transport's own sample clock, checks every line
// operation and measures their cost into the result; nullptr (the failure
// reported) when the port does not open or a line operation fails.
std::unique_ptr<TSPort> OpenCheckedPort(const TKitConfig& config, IClock& clock, const TKitOptions& kit,
                                        const TDoctorOptions& options, IDoctorReport& report,
                                        TDoctorResult& result);

} // namespace kavro::doctor
