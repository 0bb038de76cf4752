/*
 * Sorts an OS error code into a user-facing kind by a backend's table, and words the sorted
 * failure for the user. TPortFailure carries everything between the two steps, so the wording
 * needs no OS headers.
 */
#include "link/port_error.h"

namespace kavro {

TPortFailure FailureFromTable(std::span<const TOsErrorKinds> table, int osError, TPortStep step)
{
    TPortFailure failure;
    failure.step = step;
    failure.osError = osError;
    // The scan runs to the end, so a later row with the same code overrides an earlier one.
    for (const TOsErrorKinds& kinds : table)
        if (kinds.error == osError)
            failure.kind = step == TPortStep::Open ? kinds.open : kinds.lineOperation;
    return failure;
}

std::string PortFailureText(const TPortFailure& failure)
{
    switch (failure.kind) {
    case TPortError::Missing: return "takový port v systému není";
    case TPortError::Denied:
        if (!failure.group.empty())
            return "přístup odepřen, uživatel není ve skupině " + failure.group + ", která port vlastní";
        return "přístup odepřen";
    case TPortError::Busy: return "port používá jiný program";
    case TPortError::Vanished: return "zařízení bylo odpojeno";
    case TPortError::NotSerial:
        return failure.step == TPortStep::Open ? "zařízení není sériový port" : "zařízení tuto operaci neumí";
    case TPortError::Other: break;
    }
    return "chyba systému " + std::to_string(failure.osError);
}

} // namespace kavro
