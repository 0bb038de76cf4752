#pragma once
// The files of one run: the log and the serial numbers' state beside it.

#include <memory>
#include <optional>
#include <string>

#include "production/production_log.h"
#include "production/serial_counter.h"

namespace kavro {

// The log and, with a serial format, its state file, opened for one run of
// the image at imagePath. Refuses (TProductionRefusal) a log that is the
// image or a state file, and a state file that is the image; then opens
// and locks the log and reads the state (see TProductionLog and
// TSerialCounter for what they raise).
struct TProductionFiles {
    std::unique_ptr<TProductionLog> log;
    std::unique_ptr<TSerialCounter> counter;
    // For the operator, once: the state was missing and was rebuilt from
    // the log. Empty otherwise.
    std::string notice;
};
TProductionFiles OpenProductionFiles(const std::string& logPath, const std::optional<TSerialFormat>& serial,
                                     const std::string& imagePath);

} // namespace kavro
