/*
 * Sets the process-wide signal dispositions through sigaction; on Windows it compiles to nothing.
 */
#include "core/interrupt_signals.h"

#ifndef _WIN32
#include <signal.h>

#include <initializer_list>

namespace kavro {

void InstallInterruptSignals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A null new action only queries; SIG_IGN survives exec, so a parent's choice shows up
        // here.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Set unconditionally, unlike the three above: any earlier SIGPIPE handler is replaced.
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace kavro
#endif
