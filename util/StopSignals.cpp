#include "util/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/ErrorText.h"

namespace kelvara {

namespace {

std::atomic<int> receivedSignal{0};
std::atomic<bool> endTheWork{false};
int pipeEnds[2] = {-1, -1};

void onStopSignal(int signal) {
    const int savedErrno = errno;
    if (endTheWork.load(std::memory_order_relaxed)) {
        int none = 0;
        receivedSignal.compare_exchange_strong(none, signal);
    }
    const char byte = static_cast<char>(signal);
    // A full pipe already tells the reader; the byte may go.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void installStopSignalHandlers(StopSignalUse use) {
    endTheWork = use == StopSignalUse::EndTheWork;
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(
            QStringLiteral("Cannot create the signal pipe: %1").arg(systemErrorText(errno)));
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() { return receivedSignal.load(std::memory_order_relaxed); }

void throwIfStopped() {
    if (const int signal = stopSignal()) throw Interrupted(signal);
}

int stopSignalFd() { return pipeEnds[0]; }

Interrupted::Interrupted(int signal)
    : Error(QStringLiteral("Interrupted by %1")
                .arg(signal == SIGINT    ? QStringLiteral("SIGINT")
                     : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                         : QStringLiteral("signal %1").arg(signal))),
      signal_(signal) {}

}  // namespace kelvara
