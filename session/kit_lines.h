#pragma once
// The check every front end makes of a freshly opened kit before it names
// the chip: a device that opens but carries no modem lines (a
// pseudo-terminal, an unplugged adapter) or a line the adapter cannot drive
// is the port's fault, and saying so beats naming the idle data line's
// 0xFFFFFF as a missing chip.

namespace kavro {

class TLORMAKITInterface;

// Raises Exception naming the device and what it lacks; returns when the
// lines answered.
void RequireKitLines(TLORMAKITInterface& kit);

} // namespace kavro
