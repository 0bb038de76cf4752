/*
 * Maps a status to its display text by a linear search of one constant table.
 */
#include "session/status_texts.h"

#include <array>
#include <cstddef>

namespace kavro {

namespace {

struct TStatusEntry {
    TStatus status;
    const char* text;
};

constexpr std::array<TStatusEntry, 6> kStatusTexts{{
    {TStatus::Writing, "Probíhá zápis"},
    {TStatus::Verifying, "Probíhá verifikace"},
    {TStatus::WriteOk, "Zápis O.K."},
    {TStatus::WriteError, "Chyba zápisu"},
    {TStatus::NotVerified, "Verifikace neprovedena"},
    {TStatus::ProbablyLocked, "Procesor je zřejmě uzamčen"},
}};

} // namespace

const char* StatusText(TStatus status)
{
    for (const TStatusEntry& entry : kStatusTexts)
        if (entry.status == status)
            return entry.text;
    // A status without a table entry gives an empty string rather than null, so callers can print
    // the result without a check.
    return "";
}

} // namespace kavro
