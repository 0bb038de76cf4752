/*
 * Gathers what the settings window's presenter needs; background stays null, so the presenter
 * makes its own thread.
 */
#include "presenter/setup_presenter.h"

#include "session/device_table.h"

namespace kavro {

TSetupEnvironment ProgramSetupEnvironment(IClock& clock)
{
    TSetupEnvironment environment;
    environment.clock = &clock;
    environment.openers = DeviceOpeners();
    environment.ports = ListSerialPorts();
    return environment;
}

} // namespace kavro
