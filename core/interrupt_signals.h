#pragma once
// The POSIX signals that interrupt a run, installed the same way by both
// programs.

namespace kavro {

#ifndef _WIN32
// Installs handler for SIGINT, SIGTERM and SIGHUP with SA_RESTART (a status
// line being written when the signal comes is finished, not failed with
// EINTR); a signal the caller had ignored (nohup, a background job) stays
// ignored. SIGPIPE is ignored: a closed output then fails its write, which
// the program reports, instead of killing it mid-instruction.
void InstallInterruptSignals(void (*handler)(int));
#endif

} // namespace kavro
