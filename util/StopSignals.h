#pragma once

#include "util/Error.h"

namespace kelvara {

// SIGINT and SIGTERM belong to the program, not to the ERP client library: their handlers are
// installed before the library is loaded, which then hands them on to ours (and is kept from
// starting a shutdown of its own, see FirebirdClient).
enum class StopSignalUse {
    EndTheWork,  // batch mode: the running step and every ERP call stop with Interrupted
    NotifyOnly,  // the window: only stopSignalFd() hears of them, the window closes itself
};
// Whatever the program waits in, it ends at most 1.5 s after the first stop signal: when the work
// or the window has not ended by then, the process exits with the shell's status for the signal,
// after "<label>: Interrupted by SIGTERM." (or SIGINT) on standard error while a label is set.
// Signals held back by holdStopSignals() are taken from here on.
void installStopSignalHandlers(StopSignalUse use);
// Until the handlers are installed, a stop signal would end the process by its default action,
// without the line or the status above: the program holds them back from its first instruction.
void holdStopSignals();
// The label of that line, the running step's; empty once the step's own error is written.
void setStopLabel(const QString& label);

// The first stop signal received while the work is to end on one (EndTheWork), else 0.
int stopSignal();
// Throws Interrupted when stopSignal() is set; work checks it between rows.
void throwIfStopped();
// Readable after each stop signal (a byte a signal), for an event loop; -1 before installing.
int stopSignalFd();

// A step ended by a stop signal; the shell's convention gives the exit status.
class Interrupted : public Error {
public:
    explicit Interrupted(int signal);
    int signal() const { return signal_; }
    int exitStatus() const { return 128 + signal_; }

private:
    int signal_;
};

}  // namespace kelvara
