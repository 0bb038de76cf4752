#pragma once
// Where the operator's window opens: where the user's window last closed
// (SETUP "OknoX", "OknoY", in pixels of the screen), else the layout's
// place; a copy opened where another one stands goes a step lower right of
// it, so that neither hides the other.

#include <optional>

namespace kavro {

class TSettingsStore;

struct TWindowPosition {
    int left;
    int top;

    bool operator==(const TWindowPosition&) const = default;
};

// The step of a second copy, at 96 pixels per inch, and how many steps a
// window goes at most to find a place no other copy stands at.
inline constexpr int kSecondCopyStep = 24;
inline constexpr int kMaxSecondCopySteps = 10;

// The position kept; nothing when none was (or it does not read).
std::optional<TWindowPosition> ReadWindowPosition(TSettingsStore& settings);
void WriteWindowPosition(TSettingsStore& settings, TWindowPosition position);

} // namespace kavro
