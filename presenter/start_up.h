#pragma once
// The window's start-up with a way out of a wrong port: when the kit cannot
// be opened (the port, the kit's values in the settings, or a device
// whose lines do not answer as a kit's: session/kit_lines.h), the error box
// offers "Změnit nastavení" and "Konec" instead of only ending. The first
// opens the settings window; once it saved, the start-up is tried again.
// Both toolkits run their main window's start through it.

#include <exception>
#include <functional>
#include <string>

#include "presenter/main_presenter.h"

namespace kavro {


struct TStartUpSteps {
    // Builds the main window on the kit factory given; raises the
    // start-up's Exception.
    std::function<void(const TKitFactory&)> build;
    // The error box of a kit that cannot be opened, with its two buttons:
    // true for "Změnit nastavení". The message has its full stop.
    std::function<bool(const std::string& message)> offerSettings;
    // The settings window; true when it saved.
    std::function<bool()> runSettings;
    // The application's error box, for every other start-up failure.
    std::function<void(std::exception_ptr)> showError;
};

// True once the main window was built; false when the operator ended, a
// failure other than the kit's was shown, or the interrupt flag cut the
// start-up short (no box then).
bool StartMainWindow(const TKitFactory& kitFactory, const TStartUpSteps& steps);

} // namespace kavro
