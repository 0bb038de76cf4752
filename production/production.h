#pragma once
// The production line and its files, for the front ends: serial numbers
// (serial_format.h, serial_counter.h), the log (production_log.h), the
// files of a run (production_files.h) and the loop over the kits
// (production_line.h).

#include "production/production_errors.h"
#include "production/production_files.h"
#include "production/production_line.h"
#include "production/production_log.h"
#include "production/serial_counter.h"
#include "production/serial_format.h"
