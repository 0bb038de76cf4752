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
    // A chip answered Programming Enable but its signature read as all ones
    // or all zeros: its lock bits hide it. "Procesor je zřejmě uzamčen"
    ProbablyLocked,
};

// UTF-8 text of a status.
const char* StatusText(TStatus status);

} // namespace kavro
