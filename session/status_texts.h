#pragma once
// The operator's status texts, in one table: what the status label (and
// kavro-cli's output) shows for each step and outcome of a session.

namespace kavro {

enum class TStatus : unsigned char {
    Writing,     // "Probíhá zápis"
    Verifying,   // "Probíhá verifikace"
    WriteOk,     // "Zápis O.K."
    WriteError,  // "Chyba zápisu"
    NotVerified, // "Verifikace neprovedena"
};

// UTF-8 text of a status.
const char* StatusText(TStatus status);

} // namespace kavro
